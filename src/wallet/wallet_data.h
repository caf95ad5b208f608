#pragma once
// The wallet record: creation of a new one and re-derivation of its key from the phrase.

#include "core/clock.h"
#include "core/result.h"
#include "wallet/hd_key.h"

#include <QString>

namespace zumbelo::wallet {

// The five texts kept in the secure store, each under the key of its field's name.
struct WalletData {
    QString mnemonic;        // 12 lower-case words separated by single spaces
    QString privateKey;      // "0x" + 64 lower-case hex digits
    QString publicAddress;   // "0x" + 40 lower-case hex digits
    QString userId;          // 12 hex + 8 base-36 digits
    QString userIdSignature; // "0x" + 130 lower-case hex digits
};

struct DerivedAccount {
    QString privateKey;    // "0x" + 64 lower-case hex digits
    QString publicAddress; // "0x" + 40 lower-case hex digits
};

// The key and address at `path` of a phrase (validated and normalised first).
Result<DerivedAccount> deriveAccount(const QString &mnemonic, const QString &passphrase = QString(),
                                     const QString &path = QLatin1String(kEthereumAccountPath));

// A new record: fresh phrase, the first account's key and address, a user identifier for
// the clock's current time and its signature.
Result<WalletData> createWalletData(const Clock &clock = Clock::system());

} // namespace zumbelo::wallet

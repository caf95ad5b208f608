#pragma once
// BIP-39 recovery phrases (English word list) and their seeds.

#include "core/result.h"
#include "wallet/secure_bytes.h"

#include <QString>
#include <QStringList>

namespace zumbelo::wallet {

// The 2048 words of the BIP-39 English list, in order (shipped with the library).
const QStringList &englishWordList();

// A new 12-word phrase from 128 bits of the kernel's random source (getrandom).
QString generateMnemonic();

// The phrase of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words).
Result<QString> mnemonicFromEntropy(QByteArrayView entropy);

// Checks a phrase (12, 15, 18, 21 or 24 known words with a matching checksum) and returns
// it in its canonical form: NFKD, lower case, words separated by single spaces. Error texts
// name the position of a bad word, never the word itself.
Result<QString> normalizeMnemonic(const QString &phrase);

// The entropy a valid phrase encodes.
Result<SecureBytes> mnemonicToEntropy(const QString &phrase);

// 64-byte seed: PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic" + NFKD passphrase,
// 2048 rounds. Like the standard, it does not check the phrase: call normalizeMnemonic first.
Result<SecureBytes> mnemonicToSeed(const QString &phrase, const QString &passphrase = QString());

} // namespace zumbelo::wallet

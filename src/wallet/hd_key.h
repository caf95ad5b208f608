#pragma once
// BIP-32 hierarchical deterministic private keys.

#include "core/result.h"
#include "wallet/keys.h"
#include "wallet/secure_bytes.h"

#include <QList>
#include <QString>

namespace zumbelo::wallet {

constexpr quint32 kHardenedIndex = 0x80000000u;

// The first account of an Ethereum wallet.
inline constexpr char kEthereumAccountPath[] = "m/44'/60'/0'/0/0";

class ExtendedPrivateKey {
public:
    // Master key of a 16- to 64-byte seed: HMAC-SHA512 keyed with "Bitcoin seed".
    static Result<ExtendedPrivateKey> fromSeed(QByteArrayView seed);

    // Child `index`; indexes from kHardenedIndex up are hardened.
    Result<ExtendedPrivateKey> child(quint32 index) const;
    // Walks a path such as "m/44'/60'/0'/0/0" from this key (taken as the master "m").
    Result<ExtendedPrivateKey> derive(const QString &path) const;

    const PrivateKey &key() const { return m_key; }
    const SecureBytes &chainCode() const { return m_chainCode; }

private:
    ExtendedPrivateKey(PrivateKey key, SecureBytes chainCode)
        : m_key(std::move(key)), m_chainCode(std::move(chainCode)) {}
    PrivateKey m_key;
    SecureBytes m_chainCode;
};

// "m", then "/" and decimal indexes below 2^31, each optionally hardened with ', h or H.
Result<QList<quint32>> parseDerivationPath(const QString &path);

} // namespace zumbelo::wallet

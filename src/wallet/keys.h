#pragma once
// secp256k1 private keys, Ethereum addresses and recoverable ECDSA signatures.

#include "core/result.h"
#include "wallet/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>

namespace zumbelo::wallet {

// r and s big-endian; s is always in the lower half of the curve order; recoveryId 0..3.
struct RecoverableSignature {
    std::array<unsigned char, 32> r{};
    std::array<unsigned char, 32> s{};
    int recoveryId = 0;

    // r || s || (vBase + recoveryId): 65 bytes. vBase 27 gives the personal-message form.
    QByteArray toBytes(int vBase = 27) const;
};

class PrivateKey {
public:
    // Exactly 32 bytes, big-endian; zero and values >= the curve order are refused.
    static Result<PrivateKey> fromBytes(QByteArrayView bytes32);
    // 64 hex digits (either case) with an optional "0x"/"0X" prefix.
    static Result<PrivateKey> fromHex(const QString &text);

    // "0x" + 64 lower-case hex digits. This is the secret itself: never log it.
    QString toHex() const;
    // The 32 key bytes, for derivation.
    const SecureBytes &bytes() const { return m_key; }

    // 64 bytes X || Y of the uncompressed public key (without the 0x04 prefix).
    QByteArray publicKey() const;
    // 33 bytes: 0x02/0x03 and X (the compressed form, used by key derivation).
    QByteArray compressedPublicKey() const;
    // 20 bytes: the last 20 bytes of keccak256(publicKey()).
    QByteArray addressBytes() const;
    // "0x" + 40 lower-case hex digits.
    QString address() const;

    // Deterministic (RFC 6979) low-s signature of a 32-byte digest.
    Result<RecoverableSignature> signDigest(QByteArrayView digest32) const;

private:
    PrivateKey() = default;
    SecureBytes m_key;
};

// The 20-byte address that signed `digest32`, or an error if the signature does not recover.
Result<QByteArray> recoverAddress(QByteArrayView digest32, const RecoverableSignature &sig);

// 20-byte address of a 64-byte X || Y public key.
QByteArray addressFromPublicKey(QByteArrayView publicKey64);

// "0x" + lower-case hex of the bytes.
QString toPrefixedHex(QByteArrayView bytes);

} // namespace zumbelo::wallet

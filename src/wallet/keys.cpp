/*
 * Wraps libsecp256k1 to check private keys, derive public keys and addresses, and make and recover
 * ECDSA signatures. Key text is decoded to bytes and then passes the same range check as raw
 * bytes, so later operations can rely on a valid key. An address comes from hashing the
 * uncompressed public key, whether that key was derived from the secret or recovered from a
 * signature. Work on secrets shares one lazily created context, while verification, parsing and
 * recovery use the library's static one.
 */
#include "wallet/keys.h"

#include "wallet/keccak.h"
#include "wallet/os_random.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

namespace zumbelo::wallet {

namespace {

const unsigned char *ucharData(QByteArrayView v) { return reinterpret_cast<const unsigned char *>(v.data()); }

// The context for operations on secret keys (public key creation, signing). Created once
// and randomised against side channels; operations that only touch public data use
// secp256k1_context_static.
const secp256k1_context *signingContext()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // creation and randomisation are finished before any caller gets the pointer.
    static secp256k1_context *ctx = [] {
        secp256k1_context *c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        std::array<unsigned char, 32> seed{};
        fillOsRandom(seed.data(), seed.size());
        [[maybe_unused]] int ok = secp256k1_context_randomize(c, seed.data());
        // The seed is needed only for the call above, so its stack copy is wiped before the lambda
        // returns.
        OPENSSL_cleanse(seed.data(), sizeof(seed));
        return c;
    }();
    return ctx;
}

int hexValue(QChar c)
{
    // Comparing code units accepts ASCII digits only. Digits of other scripts, which
    // QChar::isDigit would take, end at -1.
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString invalidKey(const QString &why) { return QStringLiteral("Clave privada inválida: ") + why; }

} // namespace

QString toPrefixedHex(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(2 + bytes.size() * 2);
    out += QLatin1String("0x");
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // The high half of the byte goes first: 0xac is written as "ac".
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0f]);
    }
    return out;
}

QByteArray RecoverableSignature::toBytes(int vBase) const
{
    QByteArray out;
    out.reserve(65);
    out.append(reinterpret_cast<const char *>(r.data()), 32);
    out.append(reinterpret_cast<const char *>(s.data()), 32);
    // With vBase 27, recovery id 1 is stored as 28; with vBase 0 it is stored as 1.
    out.append(char(vBase + recoveryId));
    return out;
}

Result<PrivateKey> PrivateKey::fromBytes(QByteArrayView bytes32)
{
    // The length must be checked first, because the library call below takes a bare pointer and
    // reads 32 bytes from it.
    if (bytes32.size() != 32)
        return makeError(invalidKey(QStringLiteral("debe tener 32 bytes")));
    // Zero and anything at or above the group order are not keys.
    if (!secp256k1_ec_seckey_verify(secp256k1_context_static, ucharData(bytes32)))
        return makeError(invalidKey(QStringLiteral("fuera del rango de la curva secp256k1")));
    PrivateKey key;
    key.m_key = toSecureBytes(bytes32);
    return key;
}

Result<PrivateKey> PrivateKey::fromHex(const QString &text)
{
    // Whitespace is removed at the ends only. A space between digits counts as a character and is
    // refused in the loop.
    QStringView digits = QStringView(text).trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // With exactly 64 characters, the largest index used below, 2 * 31 + 1 = 63, is in range.
    if (digits.size() != 64)
        return makeError(invalidKey(QStringLiteral("se esperaban 64 dígitos hexadecimales")));
    SecureBytes raw(32);
    for (int i = 0; i < 32; ++i) {
        const int hi = hexValue(digits[2 * i]);
        const int lo = hexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return makeError(invalidKey(QStringLiteral("contiene caracteres que no son hexadecimales")));
        // "a" and "c" give 10 and 12, and (10 << 4) | 12 is 0xac. The sign check has to come
        // before this, since -1 would set every bit.
        raw[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    // Well-formed text can still be zero or too large, which fromBytes decides.
    return fromBytes(QByteArrayView(reinterpret_cast<const char *>(raw.data()), qsizetype(raw.size())));
}

QString PrivateKey::toHex() const
{
    return toPrefixedHex(QByteArrayView(reinterpret_cast<const char *>(m_key.data()), qsizetype(m_key.size())));
}

namespace {
QByteArray serializedPublicKey(const SecureBytes &key, unsigned int flags)
{
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(signingContext(), &pub, key.data()))
        return {}; // unreachable: the key was checked on construction
    // 65 bytes hold either form. len goes in as the buffer's capacity and comes back as the size
    // written, 65 uncompressed or 33 compressed.
    unsigned char out[65];
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out, &len, &pub, flags);
    return QByteArray(reinterpret_cast<const char *>(out), qsizetype(len));
}
} // namespace

// The uncompressed form starts with the 0x04 tag. It must go before hashing, or every address
// would come out different.
QByteArray PrivateKey::publicKey() const { return serializedPublicKey(m_key, SECP256K1_EC_UNCOMPRESSED).mid(1); }

QByteArray PrivateKey::compressedPublicKey() const { return serializedPublicKey(m_key, SECP256K1_EC_COMPRESSED); }

QByteArray addressFromPublicKey(QByteArrayView publicKey64)
{
    return keccak256(publicKey64).right(20);
}

QByteArray PrivateKey::addressBytes() const { return addressFromPublicKey(publicKey()); }

QString PrivateKey::address() const { return toPrefixedHex(addressBytes()); }

Result<RecoverableSignature> PrivateKey::signDigest(QByteArrayView digest32) const
{
    // The library reads 32 bytes whatever the view's length, so a shorter digest would be read
    // past its end.
    if (digest32.size() != 32)
        return makeError(QStringLiteral("El resumen a firmar debe tener 32 bytes"));
    secp256k1_ecdsa_recoverable_signature sig;
    // A null nonce function selects RFC 6979 (HMAC-SHA256); the library always returns low s.
    if (!secp256k1_ecdsa_sign_recoverable(signingContext(), &sig, ucharData(digest32), m_key.data(), nullptr, nullptr))
        return makeError(QStringLiteral("No se pudo firmar el resumen"));
    unsigned char compact[64];
    RecoverableSignature out;
    // The compact form is r followed by s in 64 bytes. The recovery id is not part of it and is
    // returned separately.
    secp256k1_ecdsa_recoverable_signature_serialize_compact(secp256k1_context_static, compact, &out.recoveryId, &sig);
    std::memcpy(out.r.data(), compact, 32);
    std::memcpy(out.s.data(), compact + 32, 32);
    return out;
}

Result<QByteArray> recoverAddress(QByteArrayView digest32, const RecoverableSignature &sig)
{
    if (digest32.size() != 32)
        return makeError(QStringLiteral("El resumen debe tener 32 bytes"));
    // This has to precede parsing: the library treats an id outside 0 to 3 as a caller's error,
    // which by default aborts the process instead of returning 0.
    if (sig.recoveryId < 0 || sig.recoveryId > 3)
        return makeError(QStringLiteral("Identificador de recuperación inválido"));
    unsigned char compact[64];
    std::memcpy(compact, sig.r.data(), 32);
    std::memcpy(compact + 32, sig.s.data(), 32);
    secp256k1_ecdsa_recoverable_signature parsed;
    // Parsing fails when r or s is not below the curve order. Zero values get through here and are
    // refused by the recovery step.
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(secp256k1_context_static, &parsed, compact, sig.recoveryId))
        return makeError(QStringLiteral("Firma inválida"));
    secp256k1_pubkey pub;
    // Success means only that some public key fits this digest and signature. The caller must
    // compare the address with the one it expects.
    if (!secp256k1_ecdsa_recover(secp256k1_context_static, &pub, &parsed, ucharData(digest32)))
        return makeError(QStringLiteral("La firma no permite recuperar la clave pública"));
    unsigned char out[65];
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // out + 1 skips the 0x04 tag, leaving the 64 bytes X || Y that the address is hashed from.
    return addressFromPublicKey(QByteArrayView(reinterpret_cast<const char *>(out + 1), 64));
}

} // namespace zumbelo::wallet

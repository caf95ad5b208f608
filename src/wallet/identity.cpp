/*
 * Builds the user identifier and signs it with the wallet key in Ethereum's personal-message form.
 * An identifier joins random digits taken from a fresh UUID to a time suffix. To sign one, its
 * text is hashed, that digest is wrapped and hashed again by the personal-message step, and the
 * key signs the result. Recovery repeats the same wrapping, so both directions must agree on the
 * exact message bytes.
 */
#include "wallet/identity.h"

#include "wallet/keccak.h"
#include "wallet/os_random.h"


#include <array>
#include <cstring>

namespace zumbelo::wallet {

QUuid generateUuidV4()
{
    std::array<unsigned char, 16> random{};
    fillOsRandom(random.data(), random.size());
    QByteArray bytes(reinterpret_cast<const char *>(random.data()), 16);
    bytes[6] = char((quint8(bytes[6]) & 0x0f) | 0x40); // version 4
    bytes[8] = char((quint8(bytes[8]) & 0x3f) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes);
}

QString generateUserId(qint64 nowMs)
{
    // The first 12 hex digits are bytes 0 to 5 of the UUID, ahead of the fixed version and variant
    // bits, so all 48 bits are random.
    const QString random = QString::fromLatin1(generateUuidV4().toByteArray(QUuid::Id128)).left(12);
    QString time = QString::number(qMax<qint64>(nowMs, 0), 36);
    // 2821109907461 is "100000005" in base 36 and keeps "00000005"; 0 becomes "00000000". The
    // length stays 8 either way.
    time = time.size() >= 8 ? time.right(8) : time.rightJustified(8, QLatin1Char('0'));
    return random + time;
}

QString generateUserId(const Clock &clock) { return generateUserId(clock.nowMs()); }

QByteArray personalMessageHash(QByteArrayView message)
{
    // The literal is split after \x19 because the E of "Ethereum" is a hex digit and would
    // otherwise join the escape.
    QByteArray data("\x19" "Ethereum Signed Message:\n");
    data += QByteArray::number(message.size());
    data.append(message.data(), message.size());
    return keccak256(data);
}

Result<QByteArray> personalSign(const PrivateKey &key, QByteArrayView message)
{
    auto sig = key.signDigest(personalMessageHash(message));
    if (!sig)
        return sig.error();
    return sig->toBytes(27);
}

Result<QByteArray> recoverPersonalSigner(QByteArrayView message, QByteArrayView signature65)
{
    if (signature65.size() != 65)
        return makeError(QStringLiteral("La firma debe tener 65 bytes"));
    int v = quint8(signature65[64]);
    // 27 and 28 become 0 and 1. 26 stays as it is and 29 becomes 2, so both are refused below.
    if (v >= 27)
        v -= 27;
    if (v != 0 && v != 1)
        return makeError(QStringLiteral("Valor v de la firma inválido"));
    RecoverableSignature sig;
    std::memcpy(sig.r.data(), signature65.data(), 32);
    std::memcpy(sig.s.data(), signature65.data() + 32, 32);
    sig.recoveryId = v;
    return recoverAddress(personalMessageHash(message), sig);
}

Result<QString> signUserId(const QString &userId, const QString &privateKeyText)
{
    const auto fail = [](const QString &cause) {
        return makeError(QStringLiteral("Error al firmar el ID de usuario: ") + cause);
    };
    auto key = PrivateKey::fromHex(privateKeyText);
    if (!key)
        return fail(key.errorText());
    // The signed message is the 32-byte digest, so a verifier must pass that digest and not the
    // identifier text.
    auto sig = personalSign(*key, keccak256(userId.toUtf8()));
    if (!sig)
        return fail(sig.errorText());
    return toPrefixedHex(*sig);
}

} // namespace zumbelo::wallet

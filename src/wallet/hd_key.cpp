/*
 * Derives a tree of private keys from one seed. A seed is hashed into 64 bytes, the left half
 * becoming the root key and the right half its chain code; each child step hashes both with an
 * index to get the next pair. Walking a path means parsing it in full first, then feeding each
 * step's result into the next, so a bad path fails before a key is derived. A failure at any level
 * comes back as an error and no partial result.
 */
#include "wallet/hd_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>

#include <QtEndian>

namespace zumbelo::wallet {

namespace {

QByteArrayView viewOf(const SecureBytes &b) { return QByteArrayView(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }

// HMAC-SHA512 straight into a wiped buffer.
SecureBytes hmacSha512(const SecureBytes &key, const SecureBytes &data)
{
    // HMAC writes straight into this storage, so it has its full 64 bytes beforehand.
    SecureBytes out(64);
    unsigned int len = 0;
    // Failure is signalled by an empty buffer, which is why both callers test for size 64 before
    // splitting it.
    if (!HMAC(EVP_sha512(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &len) || len != 64)
        out.clear();
    return out;
}

QString pathError(const QString &why) { return QStringLiteral("Ruta de derivación inválida: ") + why; }

const QString kDerivationFailed = QStringLiteral("La derivación de la clave no dio una clave válida");

} // namespace

Result<ExtendedPrivateKey> ExtendedPrivateKey::fromSeed(QByteArrayView seed)
{
    if (seed.size() < 16 || seed.size() > 64)
        return makeError(QStringLiteral("La semilla debe tener entre 16 y 64 bytes"));
    static const char label[] = "Bitcoin seed";
    // The - 1 drops the literal's terminating zero, so the HMAC key is exactly 12 bytes; with the
    // zero every derived key would differ.
    const SecureBytes i = hmacSha512(SecureBytes(label, label + sizeof(label) - 1), toSecureBytes(seed));
    if (i.size() != 64)
        return makeError(kDerivationFailed);
    auto key = PrivateKey::fromBytes(viewOf(i).first(32));
    if (!key)
        return makeError(kDerivationFailed); // left half zero or >= n: the seed has no master key
    return ExtendedPrivateKey(std::move(key).value(), SecureBytes(i.begin() + 32, i.end()));
}

Result<ExtendedPrivateKey> ExtendedPrivateKey::child(quint32 index) const
{
    SecureBytes data;
    // Both forms fill 37 bytes: 1 + 32 + 4 hardened, 33 + 4 normal. Reserving them avoids a
    // reallocation while the private key is inside.
    data.reserve(37);
    if (index >= kHardenedIndex) {
        data.push_back(0);
        data.insert(data.end(), m_key.bytes().begin(), m_key.bytes().end());
    } else {
        const QByteArray pub = m_key.compressedPublicKey();
        data.insert(data.end(), pub.begin(), pub.end());
    }
    unsigned char be[4];
    qToBigEndian(index, be);
    data.insert(data.end(), be, be + 4);

    const SecureBytes i = hmacSha512(m_chainCode, data);
    if (i.size() != 64)
        return makeError(kDerivationFailed);
    SecureBytes childKey = m_key.bytes();
    // child = parse256(IL) + parent (mod n); fails when IL >= n or the sum is zero, which
    // the standard treats as an invalid index.
    if (!secp256k1_ec_seckey_tweak_add(secp256k1_context_static, childKey.data(), i.data()))
        return makeError(kDerivationFailed);
    auto key = PrivateKey::fromBytes(viewOf(childKey));
    if (!key)
        return makeError(kDerivationFailed);
    return ExtendedPrivateKey(std::move(key).value(), SecureBytes(i.begin() + 32, i.end()));
}

Result<QList<quint32>> parseDerivationPath(const QString &path)
{
    // Splitting an empty path still gives one empty part, so first() is valid and the "m" test
    // refuses it.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.first() != QLatin1String("m"))
        return makeError(pathError(QStringLiteral("debe empezar por \"m\"")));
    QList<quint32> indexes;
    for (qsizetype p = 1; p < parts.size(); ++p) {
        QStringView part = parts[p];
        bool hardened = false;
        if (part.endsWith(QLatin1Char('\'')) || part.endsWith(QLatin1Char('h')) || part.endsWith(QLatin1Char('H'))) {
            hardened = true;
            // Only one marker is removed: "0''" leaves "0'", which the digit test refuses, and a
            // lone "'" leaves nothing.
            part.chop(1);
        }
        // Ten characters fit 2147483647, and keep the sum below far from overflowing 64 bits.
        if (part.isEmpty() || part.size() > 10)
            return makeError(pathError(QStringLiteral("el tramo %1 no es un número").arg(p)));
        quint64 value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return makeError(pathError(QStringLiteral("el tramo %1 no es un número").arg(p)));
            value = value * 10 + quint64(c.unicode() - '0');
        }
        // Checked before the marker is applied, so bit 31 is still free: 44' becomes 44 |
        // 0x80000000 = 0x8000002c.
        if (value >= kHardenedIndex)
            return makeError(pathError(QStringLiteral("el tramo %1 es demasiado grande").arg(p)));
        indexes.append(quint32(value) | (hardened ? kHardenedIndex : 0u));
    }
    return indexes;
}

Result<ExtendedPrivateKey> ExtendedPrivateKey::derive(const QString &path) const
{
    auto indexes = parseDerivationPath(path);
    if (!indexes)
        return indexes.error();
    // Starts from a copy, so plain "m" returns this key unchanged.
    ExtendedPrivateKey current = *this;
    for (quint32 index : *indexes) {
        auto next = current.child(index);
        if (!next)
            return next.error();
        current = std::move(next).value();
    }
    return current;
}

} // namespace zumbelo::wallet

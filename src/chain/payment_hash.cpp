#include "chain/payment_hash.h"

#include "chain/hex.h"
#include "wallet/keccak.h"
#include "wallet/os_random.h"
#include "wallet/secure_bytes.h"


namespace zumbelo::chain {

Result<QString> generarHashPagoSeguro(const QString &address, const u256 &nido, const u256 &price,
                                      const u256 &nonce, QByteArrayView random32)
{
    if (random32.size() != 32)
        return makeError(QStringLiteral("Se esperaban 32 bytes aleatorios"));
    QByteArray input = (address + toDecimal(nido) + toDecimal(price) + toDecimal(nonce)).toUtf8();
    input.append(random32);
    return toHex(wallet::keccak256(input));
}

QString generarHashPagoSeguro(const QString &address, const u256 &nido, const u256 &price,
                              const u256 &nonce)
{
    unsigned char words[32];
    wallet::fillOsRandom(words, sizeof words);
    const QByteArrayView random(reinterpret_cast<const char *>(words), sizeof words);
    QString hash = generarHashPagoSeguro(address, nido, price, nonce, random).value();
    OPENSSL_cleanse(words, sizeof words);
    return hash;
}

} // namespace zumbelo::chain

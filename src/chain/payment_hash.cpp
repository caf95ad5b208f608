/*
 * Computes the two Keccak-256 hashes of a payment. generarHashPagoSeguro hashes decimal texts
 * followed by 32 random bytes, and paymentHash binds a request hash to contract, chain, payer,
 * nest and nonce in six 32-byte words. Both return "0x" and 64 lower-case digits.
 */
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
    // The buffer is exactly 32 bytes and a wrong size is the other overload's only error, so
    // value() has a hash to give.
    QString hash = generarHashPagoSeguro(address, nido, price, nonce, random).value();
    OPENSSL_cleanse(words, sizeof words);
    return hash;
}

Result<QString> paymentHash(const QString &contract, quint64 chainId, const QString &payer, const u256 &nido,
                            const QString &requestHash, const u256 &gameNonce)
{
    const auto game = parseAddress(contract);
    if (!game)
        return game.error();
    const auto from = parseAddress(payer);
    if (!from)
        return from.error();
    const auto request = hexToBytes(requestHash);
    if (!request)
        return request.error();
    if (request->size() != 32)
        return makeError(QStringLiteral("Hash de solicitud inválido: %1").arg(requestHash));
    QByteArray words;
    words.reserve(6 * 32);
    // Twelve zero bytes widen a 20-byte address to a full word, as abi.encode does. The order of
    // the words is part of the hash and must match the contract's.
    words += QByteArray(12, '\0') + *game;
    words += toWord(u256(chainId));
    words += QByteArray(12, '\0') + *from;
    words += toWord(nido);
    words += *request;
    words += toWord(gameNonce);
    return toHex(wallet::keccak256(words));
}

} // namespace zumbelo::chain

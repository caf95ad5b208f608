/*
 * Builds, signs and reads back legacy transactions. For signing, the fields are validated and
 * RLP-encoded with the chain id, that payload is hashed with Keccak-256 and signed, and the same
 * fields are encoded again with v, r and s at the end. Reading goes the other way: the nine fields
 * are split, v tells which payload was signed, and that payload is rebuilt so the sender can be
 * recovered from its hash. Both directions share fieldItems and signingPayload, so the bytes
 * hashed when reading follow the same layout as those hashed when signing.
 */
#include "chain/transaction.h"

#include "chain/rlp.h"
#include "wallet/keccak.h"
#include "wallet/keys.h"

namespace zumbelo::chain {

namespace {

// The six fields common to the signed payload and the raw transaction, in wire order. The nonce is
// dereferenced without a test, so it must be set before this is called; signingPayload makes sure
// of that through check.
QList<QByteArray> fieldItems(const LegacyTransaction &tx)
{
    return {rlp::encodeUint(*tx.nonce),
            rlp::encodeUint(tx.gasPrice),
            rlp::encodeUint(tx.gasLimit),
            rlp::encodeBytes(tx.to ? QByteArrayView(*tx.to) : QByteArrayView()),
            rlp::encodeUint(tx.value),
            rlp::encodeBytes(tx.data)};
}

Result<void> check(const LegacyTransaction &tx, quint64 chainId)
{
    if (!tx.nonce)
        return makeError(QStringLiteral("Transacción sin nonce"));
    if (tx.to && tx.to->size() != 20)
        return makeError(QStringLiteral("Transacción con destinatario que no tiene 20 bytes"));
    if (chainId == 0)
        return makeError(QStringLiteral("Chain id 0 no válido"));
    return {};
}

// A number field of a decoded transaction: minimal big-endian, at most 32 bytes.
Result<u256> numberField(const rlp::Item &item, const char *name)
{
    // An empty string is the number 0 and passes. A leading zero byte is refused, so a number has
    // just one accepted spelling.
    if (item.isList || item.bytes.size() > 32 || (!item.bytes.isEmpty() && item.bytes[0] == 0))
        return makeError(QStringLiteral("Transacción no válida: campo %1").arg(QLatin1String(name)));
    return fromBigEndian(item.bytes);
}

} // namespace

Result<QByteArray> signingPayload(const LegacyTransaction &tx, quint64 chainId)
{
    if (auto ok = check(tx, chainId); !ok)
        return ok.error();
    QList<QByteArray> items = fieldItems(tx);
    // The chain id and two zeros stand where v, r and s will be in the signed transaction, which
    // ties the signature to one chain.
    items << rlp::encodeUint(chainId) << rlp::encodeUint(0) << rlp::encodeUint(0);
    return rlp::encodeList(items);
}

Result<QByteArray> signLegacyTransaction(const LegacyTransaction &tx, quint64 chainId,
                                         const wallet::PrivateKey &key)
{
    auto payload = signingPayload(tx, chainId);
    if (!payload)
        return payload.error();
    auto sig = key.signDigest(wallet::keccak256(*payload));
    if (!sig)
        return sig.error();
    // For chain 56 this is 147 or 148, depending on the recovery id. Widening to u256 first keeps
    // a large 64-bit chain id from wrapping when doubled.
    const u256 v = u256(chainId) * 2 + 35 + unsigned(sig->recoveryId);
    QList<QByteArray> items = fieldItems(tx);
    const auto *r = reinterpret_cast<const char *>(sig->r.data());
    const auto *s = reinterpret_cast<const char *>(sig->s.data());
    // r and s are written as numbers, so any leading zero bytes of the 32 are dropped here;
    // decodeLegacyTransaction pads them back with toWord.
    items << rlp::encodeUint(v) << rlp::encodeUint(fromBigEndian(QByteArrayView(r, 32)))
          << rlp::encodeUint(fromBigEndian(QByteArrayView(s, 32)));
    return rlp::encodeList(items);
}

QByteArray transactionHash(QByteArrayView raw)
{
    return wallet::keccak256(raw);
}

Result<DecodedLegacyTransaction> decodeLegacyTransaction(QByteArrayView raw)
{
    auto decoded = rlp::decode(raw);
    if (!decoded)
        return decoded.error();
    const rlp::Item &list = *decoded;
    if (!list.isList || list.items.size() != 9)
        return makeError(QStringLiteral("Transacción no válida: se esperaba una lista de 9 campos"));
    const auto &f = list.items;
    DecodedLegacyTransaction out;
    const char *names[] = {"nonce", "gasPrice", "gas", "to", "value", "data", "v", "r", "s"};
    u256 numbers[9];
    // Indexes 3 (to) and 5 (data) are left out because they are byte strings, where a leading zero
    // is legitimate; they are checked separately below.
    for (int i : {0, 1, 2, 4, 6, 7, 8}) {
        auto n = numberField(f[i], names[i]);
        if (!n)
            return n.error();
        numbers[i] = *n;
    }
    if (f[3].isList || (!f[3].bytes.isEmpty() && f[3].bytes.size() != 20))
        return makeError(QStringLiteral("Transacción no válida: campo to"));
    if (f[5].isList)
        return makeError(QStringLiteral("Transacción no válida: campo data"));
    out.tx.nonce = numbers[0];
    out.tx.gasPrice = numbers[1];
    out.tx.gasLimit = numbers[2];
    if (!f[3].bytes.isEmpty())
        out.tx.to = f[3].bytes;
    out.tx.value = numbers[4];
    out.tx.data = f[5].bytes;
    out.v = numbers[6];
    out.r = toWord(numbers[7]);
    out.s = toWord(numbers[8]);

    int recoveryId = 0;
    QByteArray payload;
    // Without a chain id the signed payload is the list of the six fields alone.
    if (out.v == 27 || out.v == 28) {
        recoveryId = int(out.v - 27);
        payload = rlp::encodeList(fieldItems(out.tx));
    } else if (out.v >= 37) {
        // Undoes the formula used in signing: v = 148 gives chain (148 - 35) / 2 = 56 and recovery
        // id 113 % 2 = 1. Values 35 and 36 would mean chain 0 and do not reach this branch.
        const u256 chain = (out.v - 35) / 2;
        if (chain > u256(std::numeric_limits<quint64>::max()))
            return makeError(QStringLiteral("Transacción no válida: chain id demasiado grande"));
        out.chainId = chain.convert_to<quint64>();
        recoveryId = int((out.v - 35) % 2);
        auto p = signingPayload(out.tx, *out.chainId);
        if (!p)
            return p.error();
        payload = *p;
    } else {
        return makeError(QStringLiteral("Transacción no válida: v"));
    }
    // A transaction carries no sender field, so the address comes from the signature and the
    // payload hash. A payload rebuilt differently from the one signed would give another address
    // or none.
    wallet::RecoverableSignature sig;
    std::copy_n(reinterpret_cast<const unsigned char *>(out.r.constData()), 32, sig.r.begin());
    std::copy_n(reinterpret_cast<const unsigned char *>(out.s.constData()), 32, sig.s.begin());
    sig.recoveryId = recoveryId;
    auto from = wallet::recoverAddress(wallet::keccak256(payload), sig);
    if (!from)
        return makeError(QStringLiteral("Transacción no válida: la firma no identifica al remitente"));
    out.from = *from;
    return out;
}

} // namespace zumbelo::chain

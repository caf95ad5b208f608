#pragma once
// Legacy (type 0) transactions with a gas price, signed under EIP-155.

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace zumbelo::wallet {
class PrivateKey;
}

namespace zumbelo::chain {

struct LegacyTransaction {
    std::optional<u256> nonce;     // the account's transaction count; must be set to sign
    u256 gasPrice;
    u256 gasLimit;
    std::optional<QByteArray> to;  // 20 bytes; unset for a contract creation
    u256 value;
    QByteArray data;
};

// The RLP list that is hashed for signing: [nonce, gasPrice, gas, to, value, data, chainId, 0, 0].
Result<QByteArray> signingPayload(const LegacyTransaction &tx, quint64 chainId);

// The raw signed transaction (RLP bytes) with v = recoveryId + 35 + 2 * chainId.
// Fails when the nonce is unset, `to` is not 20 bytes, or chainId is 0.
Result<QByteArray> signLegacyTransaction(const LegacyTransaction &tx, quint64 chainId,
                                         const wallet::PrivateKey &key);

// Keccak-256 of the raw bytes: the hash nodes use for the transaction.
QByteArray transactionHash(QByteArrayView raw);

// A raw legacy transaction read back: fields, chain id from v, and the sender recovered from
// the signature. For tests and the command-line tool.
struct DecodedLegacyTransaction {
    LegacyTransaction tx;
    std::optional<quint64> chainId;  // unset for a pre-EIP-155 signature (v 27/28)
    QByteArray r, s;                 // 32 bytes each
    u256 v;
    QByteArray from;                 // 20 bytes
};
Result<DecodedLegacyTransaction> decodeLegacyTransaction(QByteArrayView raw);

} // namespace zumbelo::chain

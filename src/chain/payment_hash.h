#pragma once
// The random request hash sent with an entry payment, and the payment hash the game contract
// makes of it.

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArrayView>
#include <QString>

namespace zumbelo::chain {

// "0x" + 64 lower-case hex digits: Keccak-256 of the UTF-8 text address + nido + price + nonce
// (numbers in decimal, no separators) followed by 32 bytes from the kernel's random source
// (getrandom).
QString generarHashPagoSeguro(const QString &address, const u256 &nido, const u256 &price,
                              const u256 &nonce);
// The same with the 32 random bytes given; fails unless there are exactly 32.
Result<QString> generarHashPagoSeguro(const QString &address, const u256 &nido, const u256 &price,
                                      const u256 &nonce, QByteArrayView random32);

// The payment hash the game contract gives a payment: "0x" + 64 lower-case hex digits, the
// Keccak-256 of the ABI encoding of (contract, chain id, payer, nido, request hash, game nonce),
// all six as 32-byte words. Known before the payment is sent, so a payment whose transaction
// or receipt is lost is still found by asking the contract who owns it. Fails on an address
// or a request hash that does not read.
Result<QString> paymentHash(const QString &contract, quint64 chainId, const QString &payer, const u256 &nido,
                            const QString &requestHash, const u256 &gameNonce);

} // namespace zumbelo::chain

#pragma once
// The random request hash sent with an entry payment.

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

} // namespace zumbelo::chain

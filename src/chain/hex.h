#pragma once
// Hexadecimal texts as the chain writes them.

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace zumbelo::chain {

// Lower-case hex of the bytes, with "0x" in front unless prefix is false.
QString toHex(QByteArrayView bytes, bool prefix = true);

// Strict form: an optional "0x"/"0X", then an even number of hex digits (either case).
// "0x" and "" give empty bytes.
Result<QByteArray> fromHex(QStringView text);

// Lenient form used by the payment flow and the hash ledger: every "0x" anywhere in the text is
// removed, an odd count of digits gets one leading "0", then every pair is a byte.
// "0xabc" gives 0a bc. A pair that is not hexadecimal is an error.
Result<QByteArray> hexToBytes(const QString &text);

// A JSON-RPC quantity: "0x" then 1 to 64 hex digits ("0x0", "0x1a"; leading zeros are tolerated
// as some nodes send them). Anything else, or more than 256 bits, is an error.
Result<u256> parseQuantity(QStringView hex);

// "0x1a", "0x0".
QString toQuantity(const u256 &v);

// Base-16 digits (either case, at least one, no prefix) to a number; an error above 256 bits.
Result<u256> parseHexDigits(QStringView digits);

// A 20-byte address from "0x" + 40 hex digits (either case); anything else is an error.
Result<QByteArray> parseAddress(QStringView text);

} // namespace zumbelo::chain

#pragma once
// 256-bit unsigned integers: amounts in wei, nonces, ABI words.

#include <boost/multiprecision/cpp_int.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace zumbelo::chain {

using u256 = boost::multiprecision::uint256_t;

// 32 bytes, big-endian.
QByteArray toWord(const u256 &v);
// Writes the 32 big-endian bytes of v to out[0..31].
void writeWord(const u256 &v, char *out);
// Big-endian bytes (at most 32; fewer are read as left-padded with zeros).
u256 fromBigEndian(QByteArrayView bytes);
// Minimal big-endian bytes: no leading zero byte, empty for 0 (the RLP form of a number).
QByteArray toMinimalBigEndian(const u256 &v);

// a * b and a + b, or nothing when the exact result does not fit in 256 bits (u256 itself wraps).
std::optional<u256> mulChecked(const u256 &a, const u256 &b);
std::optional<u256> addChecked(const u256 &a, const u256 &b);

// Decimal text, e.g. "1000000000000000000".
QString toDecimal(const u256 &v);
// Decimal digits only (no sign, no spaces, at least one digit); none when not or above 2^256-1.
std::optional<u256> parseDecimal(QStringView digits);

} // namespace zumbelo::chain

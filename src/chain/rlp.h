#pragma once
// Recursive Length Prefix encoding (the serialisation of transactions).

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace zumbelo::chain::rlp {

// A byte string item.
QByteArray encodeBytes(QByteArrayView bytes);
// A number: its minimal big-endian bytes as a byte string (0 is the empty string, 0x80).
QByteArray encodeUint(const u256 &v);
// A list of already encoded items.
QByteArray encodeList(const QList<QByteArray> &encodedItems);

struct Item {
    bool isList = false;
    QByteArray bytes;   // a byte string's contents
    QList<Item> items;  // a list's items
};

// Decodes exactly one item filling the whole input. Refuses truncated input, trailing bytes,
// non-canonical lengths (a long form where the short one fits, leading zeros, a single byte
// below 0x80 wrapped as a string) and nesting deeper than 64 lists.
Result<Item> decode(QByteArrayView data);

} // namespace zumbelo::chain::rlp

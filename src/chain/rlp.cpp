/*
 * Writes byte strings, numbers and lists as RLP and reads RLP back into a tree of Item values.
 * Encoding works from the inside out: callers encode each element first, and encodeList puts a
 * length prefix before the joined pieces. Decoding works from the outside in: decode starts
 * decodeAt at depth 0, and decodeAt calls itself for the elements of a list, moving one shared
 * position forward through the input.
 */
#include "chain/rlp.h"

namespace zumbelo::chain::rlp {

namespace {

// Each level of lists costs a nested decodeAt call, so this keeps a long run of list prefixes from
// using up the stack.
constexpr int kMaxDepth = 64;

void appendLength(QByteArray &out, qsizetype length, unsigned char shortBase, unsigned char longBase)
{
    if (length < 56) {
        out.append(char(shortBase + length));
        return;
    }
    // Long form: the length goes out big-endian in as few bytes as it needs. A byte string of 1024
    // bytes gives n = 2 and the prefix b9 04 00 (0xb7 + 2, then 0x0400).
    char be[8];
    int n = 0;
    for (quint64 l = quint64(length); l; l >>= 8)
        ++n;
    for (int i = 0; i < n; ++i)
        be[i] = char(quint64(length) >> (8 * (n - 1 - i)));
    out.append(char(longBase + n));
    out.append(be, n);
}

Error fail(const char *what)
{
    return makeError(QStringLiteral("RLP no válido: ") + QLatin1String(what));
}

// Reads the item starting at data[pos]; advances pos past it.
Result<Item> decodeAt(QByteArrayView data, qsizetype &pos, int depth)
{
    if (depth > kMaxDepth)
        return fail("anidamiento excesivo");
    if (pos >= data.size())
        return fail("datos incompletos");
    const auto first = static_cast<unsigned char>(data[pos]);
    Item item;
    if (first < 0x80) {
        item.bytes = data.sliced(pos, 1).toByteArray();
        ++pos;
        return item;
    }
    const bool isList = first >= 0xc0;
    const unsigned char base = isList ? 0xc0 : 0x80;
    qsizetype length = 0;
    qsizetype header = 1;
    if (first - base < 56) {
        length = first - base;
    } else {
        // The prefix 0xb8 gives n = 184 - 128 - 55 = 1, so one length byte follows.
        const int n = first - base - 55;
        if (n > 8 || pos + 1 + n > data.size())
            return fail("datos incompletos");
        if (static_cast<unsigned char>(data[pos + 1]) == 0)
            return fail("longitud con ceros a la izquierda");
        quint64 l = 0;
        for (int i = 0; i < n; ++i)
            l = l << 8 | static_cast<unsigned char>(data[pos + 1 + i]);
        if (l < 56)
            return fail("longitud larga para un tamaño corto");
        // Checked while still unsigned, because a huge length could turn negative as a qsizetype.
        if (l > quint64(data.size()))
            return fail("datos incompletos");
        length = qsizetype(l);
        header = 1 + n;
    }
    // The remaining space is worked out by subtraction, so no sum with length can overflow.
    if (length > data.size() - pos - header)
        return fail("datos incompletos");
    const qsizetype start = pos + header;
    const qsizetype end = start + length;
    item.isList = isList;
    if (!isList) {
        if (length == 1 && static_cast<unsigned char>(data[start]) < 0x80)
            return fail("byte único codificado como cadena");
        item.bytes = data.sliced(start, length).toByteArray();
        pos = end;
        return item;
    }
    qsizetype inner = start;
    while (inner < end) {
        // The view ends where this list ends, so a child cannot claim bytes that belong to
        // whatever follows its parent.
        auto child = decodeAt(data.first(end), inner, depth + 1);
        if (!child)
            return child.error();
        item.items.append(std::move(child).value());
    }
    pos = end;
    return item;
}

} // namespace

QByteArray encodeBytes(QByteArrayView bytes)
{
    if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80)
        return bytes.toByteArray();
    QByteArray out;
    // The 9 spare bytes cover the longest prefix: one leading byte and eight length bytes.
    out.reserve(bytes.size() + 9);
    appendLength(out, bytes.size(), 0x80, 0xb7);
    out.append(bytes);
    return out;
}

QByteArray encodeUint(const u256 &v)
{
    return encodeBytes(toMinimalBigEndian(v));
}

QByteArray encodeList(const QList<QByteArray> &encodedItems)
{
    qsizetype total = 0;
    for (const auto &i : encodedItems)
        total += i.size();
    QByteArray out;
    out.reserve(total + 9);
    appendLength(out, total, 0xc0, 0xf7);
    for (const auto &i : encodedItems)
        out.append(i);
    return out;
}

Result<Item> decode(QByteArrayView data)
{
    qsizetype pos = 0;
    auto item = decodeAt(data, pos, 0);
    if (!item)
        return item;
    if (pos != data.size())
        return fail("bytes sobrantes tras el elemento");
    return item;
}

} // namespace zumbelo::chain::rlp

/*
 * Converts typed values to and from Ethereum ABI data made of 32-byte words, and reads JSON
 * interface descriptions. Abi::fromJson turns each parameter into an AbiType tree, and the
 * canonical text of those types is hashed into selectors and event topics. Encoding and decoding
 * then walk the same tree: encodeSequence and encodeValue call each other to write,
 * Decoder::sequence and Decoder::value to read. Both directions rely on the head size and the
 * dynamic flag that AbiType::finish computes from the children up, so a type must be complete
 * before it is used. Failures travel up as Result errors.
 */
#include "chain/abi.h"

#include "wallet/keccak.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace zumbelo::chain {

namespace {

// Nesting of arrays and tuples in one type.
constexpr int kMaxTypeDepth = 16;
// A static type larger than this (fixed arrays of fixed arrays...) is refused.
constexpr quint64 kMaxStaticSize = quint64(1) << 20;

Error typeError(QStringView type, const QString &why)
{
    return makeError(QStringLiteral("Tipo ABI no válido \"%1\": %2").arg(type.toString(), why));
}

// Splits "a,(b,c)[],d" at the commas of depth 0.
QList<QStringView> splitTopLevel(QStringView s)
{
    // An empty piece, as in "a,,b" or after a trailing comma, is kept in the list. parseType then
    // refuses it, because an empty base matches no type name.
    QList<QStringView> parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'(')
            ++depth;
        else if (s[i] == u')')
            --depth;
        else if (s[i] == u',' && depth == 0) {
            parts.append(s.sliced(start, i - start));
            start = i + 1;
        }
    }
    parts.append(s.sliced(start));
    return parts;
}

// Reads a decimal from 1 to 9999999. Seven digits at most keep the sum inside an int, and refusing
// a leading zero rules out both "0" and a second spelling such as "08" for one type. `out` is
// written only on success.
bool parseSmallNumber(QStringView digits, int &out)
{
    if (digits.isEmpty() || digits.size() > 7 || digits[0] == u'0')
        return false;
    int v = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    out = v;
    return true;
}

// Parses one type text by taking the base name first and then wrapping it once per array suffix.
// `components` is read only when the base is the word "tuple", the form used in JSON; a tuple
// written in parentheses carries its own parts and recurses with depth + 1.
Result<AbiType> parseType(QStringView type, const QList<AbiType> &components, int depth)
{
    if (depth > kMaxTypeDepth)
        return typeError(type, QStringLiteral("anidamiento excesivo"));
    // The base ends at the first '[' outside parentheses.
    qsizetype baseEnd = type.size();
    // Brackets inside a tuple belong to its parts. In "(uint8[],bool)[2]" the first '[' is met
    // with parens at 1 and skipped, so the base is "(uint8[],bool)" and the suffixes are "[2]".
    int parens = 0;
    for (qsizetype i = 0; i < type.size(); ++i) {
        if (type[i] == u'(')
            ++parens;
        else if (type[i] == u')')
            --parens;
        else if (type[i] == u'[' && parens == 0) {
            baseEnd = i;
            break;
        }
    }
    const QStringView base = type.first(baseEnd);
    QStringView suffixes = type.sliced(baseEnd);

    AbiType t;
    if (base.startsWith(u'(')) {
        if (!base.endsWith(u')'))
            return typeError(type, QStringLiteral("paréntesis sin cerrar"));
        // A base that starts with '(' and ends with ')' has at least two characters, so the length
        // here is never negative. Unbalanced text such as "(a)(b)" leaves "a)(b" as a part, which
        // the recursive call refuses.
        const QStringView inner = base.sliced(1, base.size() - 2);
        if (inner.isEmpty())
            return typeError(type, QStringLiteral("tupla vacía"));
        QList<AbiType> parts;
        for (QStringView part : splitTopLevel(inner)) {
            auto p = parseType(part, {}, depth + 1);
            if (!p)
                return p.error();
            parts.append(std::move(p).value());
        }
        t = AbiType::tuple(parts);
    } else if (base == u"tuple") {
        if (components.isEmpty())
            return typeError(type, QStringLiteral("tupla sin componentes"));
        t = AbiType::tuple(components);
    } else if (base == u"address") {
        t = AbiType::address();
    } else if (base == u"bool") {
        t = AbiType::boolean();
    } else if (base == u"string") {
        t = AbiType::string();
    } else if (base == u"bytes") {
        t = AbiType::bytes();
    } else if (base == u"uint" || base == u"int") {
        // The short names mean 256 bits. Storing the full width here lets canonical() print
        // "uint256", the spelling that signatures are hashed with.
        t = base == u"uint" ? AbiType::uint(256) : AbiType::integer(256);
    } else if (base.startsWith(u"uint") || base.startsWith(u"int")) {
        // "uint" has to be tested before the prefix is cut, since it decides whether the digits
        // begin at index 4 or 3. The width must be a multiple of 8 from 8 to 256, so "uint12" and
        // "int264" are both refused.
        const bool isUint = base.startsWith(u"uint");
        int bits = 0;
        if (!parseSmallNumber(base.sliced(isUint ? 4 : 3), bits) || bits % 8 != 0 || bits > 256)
            return typeError(type, QStringLiteral("tamaño de entero no válido"));
        t = isUint ? AbiType::uint(bits) : AbiType::integer(bits);
    } else if (base.startsWith(u"bytes")) {
        int n = 0;
        if (!parseSmallNumber(base.sliced(5), n) || n > 32)
            return typeError(type, QStringLiteral("tamaño de bytes no válido"));
        // n is between 1 and 32 here, so the value always fits in one word.
        t = AbiType::fixedBytes(n);
    } else {
        return typeError(type, QStringLiteral("tipo no admitido"));
    }

    int arrays = 0;
    while (!suffixes.isEmpty()) {
        // Suffixes add to the depth already reached by enclosing tuples, because each one adds a
        // level that the encoder, the decoder and canonical() later recurse through.
        if (++arrays + depth > kMaxTypeDepth)
            return typeError(type, QStringLiteral("anidamiento excesivo"));
        const qsizetype close = suffixes.indexOf(u']');
        if (!suffixes.startsWith(u'[') || close < 0)
            return typeError(type, QStringLiteral("corchetes mal formados"));
        const QStringView inside = suffixes.sliced(1, close - 1);
        if (inside.isEmpty()) {
            // Suffixes are applied from left to right, so the leftmost is the innermost.
            // "uint8[3][]" first becomes an array of 3 and then a dynamic array of those.
            t = AbiType::array(t);
        } else {
            int k = 0;
            if (!parseSmallNumber(inside, k))
                return typeError(type, QStringLiteral("longitud de arreglo no válida"));
            // The product is taken in 64 bits before the type is built. With uint256, 32768
            // elements give 32 * 32768 = 2^20 bytes and pass, while 32769 are refused.
            if (!t.isDynamic() && t.headSize() * quint64(k) > kMaxStaticSize)
                return typeError(type, QStringLiteral("arreglo demasiado grande"));
            t = AbiType::fixedArray(t, k);
        }
        suffixes = suffixes.sliced(close + 1);
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// Encoding

Error valueError(const AbiType &t, const QString &why)
{
    return makeError(QStringLiteral("Valor no válido para %1: %2").arg(t.canonical(), why));
}

void appendWord(QByteArray &out, const u256 &v)
{
    // Grows the buffer first and writes in place; the data pointer must be taken after resize,
    // which may move the storage.
    const qsizetype at = out.size();
    out.resize(at + 32);
    writeWord(v, out.data() + at);
}

// Right-pads to a whole word: 20 bytes get 12 zeros, while 0 or 32 bytes get none thanks to the
// outer % 32. Keeping appended data a multiple of 32 is what keeps later offsets aligned.
void appendPadded(QByteArray &out, QByteArrayView bytes)
{
    out.append(bytes);
    const qsizetype pad = (32 - bytes.size() % 32) % 32;
    out.append(pad, '\0');
}

// Tells whether a word is a correctly sign-extended integer of `bits` bits. For int8, half is 128,
// so it accepts 0 to 127 and the top 128 values of the range, which stand for -128 to -1. A plain
// 200 or 255 is out of range.
bool fitsSigned(const u256 &v, int bits)
{
    if (bits == 256)
        return true;
    const u256 half = u256(1) << (bits - 1);
    return v < half || v >= u256(0) - half;  // wraps: 2^256 - 2^(bits-1)
}

// Declared ahead because encodeSequence and encodeValue call each other for nested types.
Result<void> encodeValue(const AbiType &t, const AbiValue &v, QByteArray &out);

// A tuple (or array body) of `count` items; typeAt(i) and valueAt(i) give each one.
template <typename TypeAt, typename ValueAt>
Result<void> encodeSequence(qsizetype count, TypeAt typeAt, ValueAt valueAt, QByteArray &out)
{
    // The size of all heads is needed before the first offset can be written, since the tail
    // begins right after them. This pass only adds up sizes and writes nothing.
    quint64 headTotal = 0;
    for (qsizetype i = 0; i < count; ++i)
        headTotal += typeAt(i).headSize();
    const qsizetype headStart = out.size();
    out.reserve(headStart + qsizetype(headTotal));
    // Dynamic contents collect here while the heads go straight to `out`. For (uint256, string)
    // with 5 and "abc", the heads are 5 and 64, and the tail is the length 3 followed by the
    // padded text.
    QByteArray tail;
    for (qsizetype i = 0; i < count; ++i) {
        const AbiType &t = typeAt(i);
        if (t.isDynamic()) {
            // The offset counts from the start of this sequence, not of `out`, so a selector or an
            // outer sequence already in the buffer does not shift it. It must be computed before
            // encodeValue makes the tail longer.
            appendWord(out, u256(headTotal + quint64(tail.size())));
            if (auto r = encodeValue(t, valueAt(i), tail); !r)
                return r;
        } else if (auto r = encodeValue(t, valueAt(i), out); !r) {
            return r;
        }
    }
    out.append(tail);
    return {};
}

// Checks that the value has the kind and range its type asks for, then appends its encoding. There
// is no conversion between kinds: a Number is refused for a bool even when it is 0 or 1. On an
// error `out` may hold a partial result, which encode and encodeCall discard.
Result<void> encodeValue(const AbiType &t, const AbiValue &v, QByteArray &out)
{
    using K = AbiType::Kind;
    using VK = AbiValue::Kind;
    switch (t.kind()) {
    case K::Uint:
        if (v.kind() != VK::Number)
            return valueError(t, QStringLiteral("se esperaba un número"));
        // The size test comes first so that a uint256 is never shifted by its full width. For
        // uint8, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and fails.
        if (t.size() < 256 && (v.toNumber() >> t.size()) != 0)
            return valueError(t, QStringLiteral("fuera de rango"));
        appendWord(out, v.toNumber());
        return {};
    case K::Int:
        if (v.kind() != VK::Number)
            return valueError(t, QStringLiteral("se esperaba un número"));
        if (!fitsSigned(v.toNumber(), t.size()))
            return valueError(t, QStringLiteral("fuera de rango"));
        appendWord(out, v.toNumber());
        return {};
    case K::Bool:
        if (v.kind() != VK::Bool)
            return valueError(t, QStringLiteral("se esperaba un booleano"));
        appendWord(out, v.toBool() ? 1 : 0);
        return {};
    case K::Address:
        if (v.kind() != VK::Address || v.toBytes().size() != 20)
            return valueError(t, QStringLiteral("se esperaba una dirección de 20 bytes"));
        // Addresses sit at the low end of the word, so the 12 zeros go before the 20 bytes. Fixed
        // bytes are the opposite and get their zeros afterwards.
        out.append(12, '\0');
        out.append(v.toBytes());
        return {};
    case K::FixedBytes:
        if (v.kind() != VK::FixedBytes || v.toBytes().size() != t.size())
            return valueError(t, QStringLiteral("se esperaban %1 bytes").arg(t.size()));
        appendPadded(out, v.toBytes());
        return {};
    case K::Bytes:
    case K::String: {
        // Declared outside the branch so that the converted text outlives the reference `raw`
        // below.
        QByteArray utf8;
        if (t.kind() == K::Bytes && v.kind() != VK::Bytes)
            return valueError(t, QStringLiteral("se esperaban bytes"));
        if (t.kind() == K::String) {
            if (v.kind() != VK::String)
                return valueError(t, QStringLiteral("se esperaba un texto"));
            utf8 = v.toString().toUtf8();
        }
        const QByteArray &raw = t.kind() == K::Bytes ? v.toBytes() : utf8;
        // The length is that of the raw bytes before padding. For text it counts UTF-8 bytes, not
        // characters, so "ñ" has length 2. Empty input yields this one zero word and nothing after
        // it.
        appendWord(out, u256(quint64(raw.size())));
        appendPadded(out, raw);
        return {};
    }
    case K::Array:
    case K::FixedArray: {
        if (v.kind() != VK::List)
            return valueError(t, QStringLiteral("se esperaba una lista"));
        const auto &items = v.toList();
        if (t.kind() == K::FixedArray && items.size() != t.size())
            return valueError(t, QStringLiteral("se esperaban %1 elementos").arg(t.size()));
        // Only a dynamic array writes its count; a fixed length is already part of the type. The
        // body starts after this word, so offsets to the elements do not include it.
        if (t.kind() == K::Array)
            appendWord(out, u256(quint64(items.size())));
        const AbiType &e = t.element();
        return encodeSequence(
            items.size(), [&](qsizetype) -> const AbiType & { return e; },
            [&](qsizetype i) -> const AbiValue & { return items[i]; }, out);
    }
    case K::Tuple: {
        if (v.kind() != VK::List)
            return valueError(t, QStringLiteral("se esperaba una lista"));
        const auto &items = v.toList();
        const auto &comps = t.components();
        // The counts must agree before encodeSequence runs, because its callbacks index both lists
        // with the same i.
        if (items.size() != comps.size())
            return valueError(t, QStringLiteral("se esperaban %1 componentes").arg(comps.size()));
        return encodeSequence(
            items.size(), [&](qsizetype i) -> const AbiType & { return comps[i]; },
            [&](qsizetype i) -> const AbiValue & { return items[i]; }, out);
    }
    }
    return valueError(t, QStringLiteral("tipo desconocido"));
}

// ---------------------------------------------------------------------------------------------
// Decoding

Error dataError(const QString &why)
{
    return makeError(QStringLiteral("Datos ABI no válidos: ") + why);
}

// Reads values from one block of data. `pos` and `start` are absolute positions in m_data that
// stay within 0 and its size: an offset is limited to the bytes left after its sequence start, and
// static items are checked before they are entered. Recursion follows the type, never the data, so
// its depth is bounded by the type's nesting.
class Decoder {
public:
    // A plain encoding reads each word once, so four times the data plus 64 leaves ample room for
    // shared regions. For 320 bytes the budget is 4 * 10 + 64 = 104 words. It is never refilled,
    // so one Decoder serves one decode.
    explicit Decoder(QByteArrayView data)
        : m_data(data), m_budget(4 * (quint64(data.size()) / 32) + 64)
    {
    }

    Result<AbiValue> value(const AbiType &t, qsizetype pos);

    template <typename TypeAt>
    Result<QList<AbiValue>> sequence(qsizetype count, TypeAt typeAt, qsizetype start);

private:
    // Counts words read; hostile data that points many times at the same region runs out.
    bool spend(quint64 words)
    {
        if (words > m_budget)
            return false;
        m_budget -= words;
        return true;
    }
    // The subtraction is on the data size and is signed: with less than 32 bytes it is negative
    // and no position passes. Writing pos + 32 <= size instead could overflow for a huge pos.
    bool hasWord(qsizetype pos) const { return pos >= 0 && pos <= m_data.size() - 32; }
    // Does no bounds check, nor does zeros(); callers establish the range first, usually through
    // hasWord.
    const unsigned char *at(qsizetype pos) const
    {
        return reinterpret_cast<const unsigned char *>(m_data.data()) + pos;
    }
    bool zeros(qsizetype pos, qsizetype n) const
    {
        const unsigned char *p = at(pos);
        for (qsizetype i = 0; i < n; ++i)
            if (p[i])
                return false;
        return true;
    }
    // A word that must hold an offset or a length no larger than `limit`.
    Result<qsizetype> smallWord(qsizetype pos, qsizetype limit, const char *what)
    {
        if (!hasWord(pos) || !spend(1))
            return dataError(QStringLiteral("datos incompletos"));
        // The upper 24 bytes must be zero so that the last 8 hold the whole number and none of it
        // is silently cut off.
        if (!zeros(pos, 24))
            return dataError(QStringLiteral("%1 fuera de rango").arg(QLatin1String(what)));
        quint64 v = 0;
        for (int i = 24; i < 32; ++i)
            v = v << 8 | at(pos)[i];
        // Compared as unsigned before the cast, so a value of 2^63 or more is refused instead of
        // turning into a negative position.
        if (v > quint64(limit))
            return dataError(QStringLiteral("%1 fuera de rango").arg(QLatin1String(what)));
        return qsizetype(v);
    }

    QByteArrayView m_data;
    quint64 m_budget;
};

// Reads `count` consecutive heads beginning at `start`, following an offset for each dynamic item.
// It mirrors encodeSequence, and the first failure drops the items already read.
template <typename TypeAt>
Result<QList<AbiValue>> Decoder::sequence(qsizetype count, TypeAt typeAt, qsizetype start)
{
    QList<AbiValue> out;
    out.reserve(count);
    qsizetype head = start;
    for (qsizetype i = 0; i < count; ++i) {
        const AbiType &t = typeAt(i);
        if (t.isDynamic()) {
            // Limiting the offset to the bytes after `start` keeps start + offset inside the data
            // without overflow. It may equal the limit; the read at the end of the data then fails
            // in value().
            auto offset = smallWord(head, m_data.size() - start, "desplazamiento");
            if (!offset)
                return offset.error();
            auto v = value(t, start + *offset);
            if (!v)
                return v.error();
            out.append(std::move(v).value());
        } else {
            // The first test guards the subtraction, which would otherwise wrap when converted to
            // unsigned. The whole static item, such as all 96 bytes of a uint256[3], must be
            // present before value() is entered.
            if (head > m_data.size() || quint64(m_data.size() - head) < t.headSize())
                return dataError(QStringLiteral("datos incompletos"));
            auto v = value(t, head);
            if (!v)
                return v.error();
            out.append(std::move(v).value());
        }
        // A dynamic item takes one word here, whatever its length; a static one takes its full
        // size.
        head += qsizetype(t.headSize());
    }
    return out;
}

// Decodes one value of type `t` whose contents start at `pos`. For a dynamic type the caller has
// already resolved the offset.
Result<AbiValue> Decoder::value(const AbiType &t, qsizetype pos)
{
    using K = AbiType::Kind;
    // Types held in a single word share one bounds and budget check here, so their cases below can
    // read 32 bytes without another. The others check through smallWord or sequence.
    const bool leaf = t.kind() != K::Array && t.kind() != K::FixedArray && t.kind() != K::Tuple
                   && t.kind() != K::Bytes && t.kind() != K::String;
    if (leaf) {
        if (!hasWord(pos) || !spend(1))
            return dataError(QStringLiteral("datos incompletos"));
    }
    switch (t.kind()) {
    case K::Uint: {
        // A width is a multiple of 8 for parsed types, so whole bytes can be tested: uint8 needs
        // 31 leading zero bytes and uint256 needs none.
        const int zeroBits = 256 - t.size();
        if (!zeros(pos, zeroBits / 8))
            return dataError(QStringLiteral("valor fuera de rango para %1").arg(t.canonical()));
        return AbiValue::number(fromBigEndian(m_data.sliced(pos, 32)));
    }
    case K::Int: {
        const u256 v = fromBigEndian(m_data.sliced(pos, 32));
        if (!fitsSigned(v, t.size()))
            return dataError(QStringLiteral("valor fuera de rango para %1").arg(t.canonical()));
        return AbiValue::number(v);
    }
    case K::Bool: {
        if (!zeros(pos, 31) || at(pos)[31] > 1)
            return dataError(QStringLiteral("booleano distinto de 0 y 1"));
        return AbiValue::boolean(at(pos)[31] == 1);
    }
    case K::Address:
        if (!zeros(pos, 12))
            return dataError(QStringLiteral("dirección con bytes altos no nulos"));
        return AbiValue::address(m_data.sliced(pos + 12, 20).toByteArray());
    case K::FixedBytes:
        if (!zeros(pos + t.size(), 32 - t.size()))
            return dataError(QStringLiteral("relleno no nulo en %1").arg(t.canonical()));
        return AbiValue::fixedBytes(m_data.sliced(pos, t.size()).toByteArray());
    case K::Bytes:
    case K::String: {
        auto length = smallWord(pos, m_data.size(), "longitud");
        if (!length)
            return length.error();
        // Rounds up to whole words: 33 becomes 64 and 0 stays 0. The length was limited to the
        // data size, so adding 31 cannot overflow. The final word must be present in full, even
        // when the text ends early in it.
        const qsizetype padded = (*length + 31) / 32 * 32;
        if (padded > m_data.size() - pos - 32)
            return dataError(QStringLiteral("longitud fuera de rango"));
        // The contents are charged before they are copied, so repeated offsets to one long string
        // use up the budget instead of memory.
        if (!spend(quint64(padded / 32)))
            return dataError(QStringLiteral("datos que se repiten en exceso"));
        const QByteArrayView raw = m_data.sliced(pos + 32, *length);
        if (t.kind() == K::Bytes)
            return AbiValue::bytes(raw.toByteArray());
        // Stateless makes a character cut off at the end an error rather than something held back
        // for a next call. Storing the result in a QString runs the conversion, so hasError() has
        // to come after it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(raw);
        if (utf8.hasError())
            return dataError(QStringLiteral("texto UTF-8 no válido"));
        return AbiValue::string(text);
    }
    case K::Array: {
        // Types from parse have a head of at least 32 bytes, since empty tuples and zero lengths
        // are refused, so the division below is defined.
        const quint64 elemSize = t.element().headSize();
        const qsizetype room = m_data.size() - pos - 32;
        // Caps the count at what the remaining bytes could hold, before sequence reserves memory
        // for it. With 96 bytes after the count, a uint256[] may have at most 3 elements. A
        // negative room becomes 0 because it must not be cast to unsigned.
        auto count = smallWord(pos, room < 0 ? 0 : qsizetype(quint64(room) / elemSize), "longitud de arreglo");
        if (!count)
            return count.error();
        const AbiType &e = t.element();
        auto items = sequence(*count, [&](qsizetype) -> const AbiType & { return e; }, pos + 32);
        if (!items)
            return items.error();
        return AbiValue::list(*items);
    }
    case K::FixedArray: {
        const AbiType &e = t.element();
        // Here the count comes from the type, so the heads are checked against the data first;
        // otherwise a short input could make sequence reserve a very large list.
        if (quint64(m_data.size() - pos) < quint64(t.size()) * e.headSize())
            return dataError(QStringLiteral("datos incompletos"));
        auto items = sequence(t.size(), [&](qsizetype) -> const AbiType & { return e; }, pos);
        if (!items)
            return items.error();
        return AbiValue::list(*items);
    }
    case K::Tuple: {
        const auto &comps = t.components();
        auto items = sequence(comps.size(), [&](qsizetype i) -> const AbiType & { return comps[i]; }, pos);
        if (!items)
            return items.error();
        return AbiValue::list(*items);
    }
    }
    return dataError(QStringLiteral("tipo desconocido"));
}

// ---------------------------------------------------------------------------------------------
// JSON interface description

Result<QList<AbiParam>> parseParams(const QJsonValue &json, const QString &member, int depth = 0);

// Reads one parameter object. A missing name becomes empty and a missing "indexed" becomes false,
// but the type must be a string. `member` is only used to say in errors which function or event is
// at fault.
Result<AbiParam> parseParam(const QJsonObject &o, const QString &member, int depth)
{
    AbiParam p;
    p.name = o.value(QLatin1String("name")).toString();
    p.indexed = o.value(QLatin1String("indexed")).toBool();
    const QJsonValue typeValue = o.value(QLatin1String("type"));
    if (!typeValue.isString())
        return makeError(QStringLiteral("ABI no válida: parámetro sin tipo en %1").arg(member));
    QList<AbiType> components;
    if (o.contains(QLatin1String("components"))) {
        // JSON tuples nest through this recursion and not through parseType, which starts again at
        // depth 0 for each parameter, so the nesting needs its own limit here.
        if (depth > kMaxTypeDepth)
            return makeError(QStringLiteral("ABI no válida: anidamiento excesivo en %1").arg(member));
        auto comps = parseParams(o.value(QLatin1String("components")), member, depth + 1);
        if (!comps)
            return comps.error();
        // Only the component types are kept; their names play no part in encoding or in
        // signatures.
        for (const auto &c : *comps)
            components.append(c.type);
    }
    auto type = AbiType::parse(typeValue.toString(), components);
    if (!type)
        return makeError(QStringLiteral("ABI no válida en %1: %2").arg(member, type.errorText()));
    p.type = std::move(type).value();
    return p;
}

Result<QList<AbiParam>> parseParams(const QJsonValue &json, const QString &member, int depth)
{
    QList<AbiParam> params;
    // An absent or null list counts as no parameters, so a function without "outputs" is accepted.
    // A tuple whose components come out empty is still refused later by parseType.
    if (json.isUndefined() || json.isNull())
        return params;
    if (!json.isArray())
        return makeError(QStringLiteral("ABI no válida: parámetros que no son una lista en %1").arg(member));
    for (const QJsonValue &v : json.toArray()) {
        if (!v.isObject())
            return makeError(QStringLiteral("ABI no válida: parámetro que no es un objeto en %1").arg(member));
        auto p = parseParam(v.toObject(), member, depth);
        if (!p)
            return p.error();
        params.append(std::move(p).value());
    }
    return params;
}

// Builds the text that is hashed, such as "transfer(address,uint256)": no spaces, no parameter
// names, tuples expanded into parentheses. Any change in this format changes every selector and
// topic.
QString signatureOf(const QString &name, const QList<AbiParam> &inputs)
{
    QString s = name + u'(';
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        if (i)
            s += u',';
        s += inputs[i].type.canonical();
    }
    return s + u')';
}

QList<AbiType> typesOf(const QList<AbiParam> &params)
{
    QList<AbiType> types;
    types.reserve(params.size());
    for (const auto &p : params)
        types.append(p.type);
    return types;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// AbiType

Result<AbiType> AbiType::parse(QStringView type, const QList<AbiType> &components)
{
    return parseType(type, components, 0);
}

// Single way to build a complete type. `size` means bits for integers, bytes for fixed bytes and
// length for fixed arrays, and is 0 elsewhere. finish() must run last, as it reads the other three
// fields.
AbiType AbiType::make(Kind kind, int size, QList<AbiType> children)
{
    AbiType t;
    t.m_kind = kind;
    t.m_size = size;
    t.m_children = std::move(children);
    t.finish();
    return t;
}

AbiType AbiType::uint(int bits) { return make(Kind::Uint, bits); }
AbiType AbiType::integer(int bits) { return make(Kind::Int, bits); }
AbiType AbiType::address() { return make(Kind::Address, 0); }
AbiType AbiType::boolean() { return make(Kind::Bool, 0); }
AbiType AbiType::fixedBytes(int size) { return make(Kind::FixedBytes, size); }
AbiType AbiType::bytes() { return make(Kind::Bytes, 0); }
AbiType AbiType::string() { return make(Kind::String, 0); }
AbiType AbiType::array(const AbiType &element) { return make(Kind::Array, 0, {element}); }
AbiType AbiType::fixedArray(const AbiType &element, int length) { return make(Kind::FixedArray, length, {element}); }
AbiType AbiType::tuple(const QList<AbiType> &components) { return make(Kind::Tuple, 0, components); }

// Derives whether the type is dynamic and how many bytes it takes in the head of its parent. The
// children were finished when they were built, so one level is enough.
void AbiType::finish()
{
    switch (m_kind) {
    case Kind::Bytes:
    case Kind::String:
    case Kind::Array:
        m_dynamic = true;
        m_headSize = 32;
        return;
    case Kind::FixedArray:
        m_dynamic = element().isDynamic();
        // uint256[3] is stored in place and takes 96 bytes, while string[3] is reached through an
        // offset and takes 32.
        m_headSize = m_dynamic ? 32 : element().headSize() * quint64(m_size);
        return;
    case Kind::Tuple: {
        m_dynamic = false;
        quint64 size = 0;
        for (const auto &c : m_children) {
            // One dynamic component makes the whole tuple dynamic: (uint256,address) takes 64
            // bytes in place, but (uint256,string) takes a single offset word.
            m_dynamic = m_dynamic || c.isDynamic();
            size += c.headSize();
        }
        m_headSize = m_dynamic ? 32 : size;
        return;
    }
    default:
        m_dynamic = false;
        m_headSize = 32;
    }
}

// Spells the type as signatures need it, recursing into elements and components. The element goes
// before its suffix, so an array of uint8[3] prints as "uint8[3][]", the order parseType reads.
QString AbiType::canonical() const
{
    switch (m_kind) {
    case Kind::Uint:
        return QStringLiteral("uint%1").arg(m_size);
    case Kind::Int:
        return QStringLiteral("int%1").arg(m_size);
    case Kind::Address:
        return QStringLiteral("address");
    case Kind::Bool:
        return QStringLiteral("bool");
    case Kind::FixedBytes:
        return QStringLiteral("bytes%1").arg(m_size);
    case Kind::Bytes:
        return QStringLiteral("bytes");
    case Kind::String:
        return QStringLiteral("string");
    case Kind::Array:
        return element().canonical() + QStringLiteral("[]");
    case Kind::FixedArray:
        return element().canonical() + QStringLiteral("[%1]").arg(m_size);
    case Kind::Tuple: {
        QString s = QStringLiteral("(");
        for (qsizetype i = 0; i < m_children.size(); ++i) {
            if (i)
                s += u',';
            s += m_children[i].canonical();
        }
        return s + u')';
    }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// AbiValue

AbiValue AbiValue::number(const u256 &v)
{
    // The factories store what they are given and set the matching kind. Sizes and ranges are
    // checked later by encodeValue, once the target type is known.
    AbiValue a;
    a.m_kind = Kind::Number;
    a.m_number = v;
    return a;
}

AbiValue AbiValue::signedNumber(qint64 v)
{
    // Adding 1 before negating avoids overflow for the lowest qint64: -2^63 gives 2^63 - 1, then
    // 2^63 in unsigned arithmetic. Subtracting the magnitude from 0 wraps to two's complement, so
    // -1 becomes 2^256 - 1.
    const u256 magnitude = v < 0 ? u256(quint64(-(v + 1)) + 1) : u256(quint64(v));
    return number(v < 0 ? u256(0) - magnitude : magnitude);
}

AbiValue AbiValue::boolean(bool b)
{
    AbiValue a;
    a.m_kind = Kind::Bool;
    a.m_number = b ? 1 : 0;
    return a;
}

AbiValue AbiValue::address(const QByteArray &bytes20)
{
    AbiValue a;
    a.m_kind = Kind::Address;
    a.m_bytes = bytes20;
    return a;
}

AbiValue AbiValue::fixedBytes(const QByteArray &bytes)
{
    AbiValue a;
    a.m_kind = Kind::FixedBytes;
    a.m_bytes = bytes;
    return a;
}

AbiValue AbiValue::bytes(const QByteArray &bytes)
{
    AbiValue a;
    a.m_kind = Kind::Bytes;
    a.m_bytes = bytes;
    return a;
}

AbiValue AbiValue::string(const QString &text)
{
    AbiValue a;
    a.m_kind = Kind::String;
    a.m_text = text;
    return a;
}

AbiValue AbiValue::list(const QList<AbiValue> &items)
{
    AbiValue a;
    a.m_kind = Kind::List;
    a.m_items = items;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Abi

Result<Abi> Abi::fromJson(QByteArrayView json)
{
    QJsonParseError err;
    // Malformed input gives a null document, so both shape tests below fail and the parse error is
    // reported. A bare list and an object with an "abi" list are both accepted.
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &err);
    QJsonArray entries;
    if (doc.isArray())
        entries = doc.array();
    else if (doc.isObject() && doc.object().value(QLatin1String("abi")).isArray())
        entries = doc.object().value(QLatin1String("abi")).toArray();
    else if (err.error != QJsonParseError::NoError)
        return makeError(QStringLiteral("ABI no válida: JSON mal formado (%1)").arg(err.errorString()));
    else
        return makeError(QStringLiteral("ABI no válida: se esperaba una lista de miembros"));

    Abi abi;
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            return makeError(QStringLiteral("ABI no válida: miembro que no es un objeto"));
        const QJsonObject o = entry.toObject();
        // An entry without a type counts as a function. Other kinds, such as constructors, are
        // skipped without an error, before their name is looked at.
        const QString kind = o.value(QLatin1String("type")).toString(QStringLiteral("function"));
        if (kind != u"function" && kind != u"event")
            continue;
        const QJsonValue nameValue = o.value(QLatin1String("name"));
        if (!nameValue.isString() || nameValue.toString().isEmpty())
            return makeError(QStringLiteral("ABI no válida: %1 sin nombre").arg(kind));
        const QString name = nameValue.toString();
        auto inputs = parseParams(o.value(QLatin1String("inputs")), name);
        if (!inputs)
            return inputs.error();
        if (kind == u"function") {
            auto outputs = parseParams(o.value(QLatin1String("outputs")), name);
            if (!outputs)
                return outputs.error();
            AbiFunction f;
            f.name = name;
            f.inputs = std::move(inputs).value();
            f.outputs = std::move(outputs).value();
            f.stateMutability = o.value(QLatin1String("stateMutability")).toString();
            if (f.stateMutability.isEmpty()) {  // descriptions older than Solidity 0.5
                f.stateMutability = o.value(QLatin1String("constant")).toBool() ? QStringLiteral("view")
                                  : o.value(QLatin1String("payable")).toBool() ? QStringLiteral("payable")
                                                                               : QStringLiteral("nonpayable");
            }
            // The inputs must be in place before this line, since the signature is built from
            // them. The selector is the first 4 bytes of its hash; outputs have no influence on
            // it.
            f.signature = signatureOf(name, f.inputs);
            f.selector = wallet::keccak256(f.signature.toUtf8()).first(4);
            abi.m_functions.append(std::move(f));
        } else {
            AbiEvent e;
            e.name = name;
            e.inputs = std::move(inputs).value();
            e.anonymous = o.value(QLatin1String("anonymous")).toBool();
            // A log carries at most 4 topics, and an event that is not anonymous spends the first
            // on its signature hash, which leaves 3 for indexed parameters.
            qsizetype indexed = 0;
            for (const auto &p : e.inputs)
                indexed += p.indexed ? 1 : 0;
            if (indexed > (e.anonymous ? 4 : 3))
                return makeError(QStringLiteral("ABI no válida: demasiados parámetros indexados en %1").arg(name));
            e.signature = signatureOf(name, e.inputs);
            e.topic = wallet::keccak256(e.signature.toUtf8());
            abi.m_events.append(std::move(e));
        }
    }
    return abi;
}

// Returns the first function of that name in JSON order, so overloads after it are not reachable
// here, or null if there is none. The pointer refers to an item of this Abi and is valid only
// while that lives unchanged.
const AbiFunction *Abi::function(QStringView name) const
{
    for (const auto &f : m_functions)
        if (f.name == name)
            return &f;
    return nullptr;
}

const AbiEvent *Abi::event(QStringView name) const
{
    for (const auto &e : m_events)
        if (e.name == name)
            return &e;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Free functions

Result<QByteArray> encode(const QList<AbiType> &types, const QList<AbiValue> &values)
{
    // The list is encoded like the body of a tuple, with no offset before it. A single string
    // "abc" gives 96 bytes: the offset 32, the length 3 and the padded text.
    if (types.size() != values.size())
        return makeError(QStringLiteral("Se esperaban %1 valores y hay %2").arg(types.size()).arg(values.size()));
    QByteArray out;
    auto r = encodeSequence(
        types.size(), [&](qsizetype i) -> const AbiType & { return types[i]; },
        [&](qsizetype i) -> const AbiValue & { return values[i]; }, out);
    if (!r)
        return r.error();
    return out;
}

// Offsets count from the start of `data`, so a selector has to be removed beforehand. Bytes that
// no head or offset leads to are not reported.
Result<QList<AbiValue>> decode(const QList<AbiType> &types, QByteArrayView data)
{
    Decoder d(data);
    return d.sequence(types.size(), [&](qsizetype i) -> const AbiType & { return types[i]; }, 0);
}

Result<QByteArray> encodeCall(const AbiFunction &f, const QList<AbiValue> &args)
{
    if (args.size() != f.inputs.size())
        return makeError(QStringLiteral("%1 espera %2 argumentos y recibió %3")
                             .arg(f.name).arg(f.inputs.size()).arg(args.size()));
    // The buffer starts with the 4-byte selector, which offsets do not count. A call to
    // transfer(address,uint256) is 4 + 64 = 68 bytes.
    QByteArray out = f.selector;
    auto r = encodeSequence(
        args.size(), [&](qsizetype i) -> const AbiType & { return f.inputs[i].type; },
        [&](qsizetype i) -> const AbiValue & { return args[i]; }, out);
    if (!r)
        return makeError(QStringLiteral("%1: %2").arg(f.name, r.errorText()));
    return out;
}

Result<QList<AbiValue>> decodeCall(const AbiFunction &f, QByteArrayView calldata)
{
    // The length is tested first because first(4) requires at least 4 bytes.
    if (calldata.size() < 4 || calldata.first(4) != QByteArrayView(f.selector))
        return dataError(QStringLiteral("el selector no es el de %1").arg(f.name));
    return decode(typesOf(f.inputs), calldata.sliced(4));
}

Result<QList<AbiValue>> decodeOutputs(const AbiFunction &f, QByteArrayView data)
{
    return decode(typesOf(f.outputs), data);
}

// Rebuilds the parameters in declared order from two sources: indexed ones from the topics, the
// rest decoded together from `data`. For Transfer with two indexed addresses and one amount, that
// means 3 topics and 32 bytes of data.
Result<QList<AbiValue>> decodeLog(const AbiEvent &e, const QList<QByteArray> &topics, QByteArrayView data)
{
    QList<AbiType> dataTypes;
    qsizetype indexed = 0;
    for (const auto &p : e.inputs) {
        if (p.indexed)
            ++indexed;
        else
            dataTypes.append(p.type);
    }
    const qsizetype first = e.anonymous ? 0 : 1;
    // The exact count makes the later reads of topics[0] and topics[topic++] valid. The signature
    // topic is counted only when the event is not anonymous.
    if (topics.size() != first + indexed)
        return dataError(QStringLiteral("el registro de %1 tiene %2 temas y se esperaban %3")
                             .arg(e.name).arg(topics.size()).arg(first + indexed));
    for (const auto &t : topics)
        if (t.size() != 32)
            return dataError(QStringLiteral("tema de %1 bytes").arg(t.size()));
    if (!e.anonymous && topics[0] != e.topic)
        return dataError(QStringLiteral("el registro no es del evento %1").arg(e.name));

    auto fromData = decode(dataTypes, data);
    if (!fromData)
        return fromData.error();

    QList<AbiValue> values;
    values.reserve(e.inputs.size());
    qsizetype topic = first;
    // Two cursors advance separately, one through the topics and one through the decoded data,
    // while the loop keeps the order of the inputs.
    qsizetype dataIndex = 0;
    for (const auto &p : e.inputs) {
        if (!p.indexed) {
            values.append((*fromData)[dataIndex++]);
            continue;
        }
        const QByteArray &word = topics[topic++];
        // For these types the topic holds a hash and the original value cannot be recovered, so
        // the raw 32 bytes are returned. This covers static tuples and fixed arrays too, even one
        // that would fit in a word.
        if (p.type.isDynamic() || p.type.kind() == AbiType::Kind::Tuple
            || p.type.kind() == AbiType::Kind::FixedArray) {
            values.append(AbiValue::fixedBytes(word));
            continue;
        }
        // What remains is a type held in one word, so the topic is decoded as a block of its own,
        // with the same range checks as ordinary data.
        auto v = decode({p.type}, word);
        if (!v)
            return v.error();
        values.append(v->front());
    }
    return values;
}

// Hashes the signature again and does not read e.topic, so it also works for an event in which
// only the signature has been filled in.
QByteArray eventTopic(const AbiEvent &e)
{
    return wallet::keccak256(e.signature.toUtf8());
}

std::optional<QString> decodeRevertReason(QByteArrayView data)
{
    // Selector of Solidity's Error(string), the form used for a revert with a message. The payload
    // after it is laid out like the arguments of a call.
    static const QByteArray kErrorSelector = QByteArray::fromHex("08c379a0");
    if (data.size() < 4 || data.first(4) != QByteArrayView(kErrorSelector))
        return std::nullopt;
    auto v = decode({AbiType::string()}, data.sliced(4));
    // Damaged data gives no reason rather than an error, the same result as another selector or
    // empty data. A revert with an empty message is different: it returns a present but empty
    // string.
    if (!v)
        return std::nullopt;
    return v->front().toString();
}

} // namespace zumbelo::chain

/*
 * Converts contract values to and from JSON by walking the ABI type and the value side by side,
 * recursing into the items of arrays and tuples. On the way in, numbers pass through one parser
 * that yields a u256, and the first item that fails ends the whole conversion with an error naming
 * that item's type. Bit widths, the length of fixed bytes and the count of a fixed array are left
 * to encode(), so a value built here can still be refused there. The way out has no error result
 * and expects a value that matches its type.
 */
#include "chain/abi_json.h"

#include "chain/hex.h"

#include <QJsonArray>

namespace zumbelo::chain {

namespace {

Error jsonError(const AbiType &t, const QString &why)
{
    return makeError(QStringLiteral("Valor JSON no válido para %1: %2").arg(t.canonical(), why));
}

Result<u256> numberFromJson(const AbiType &t, const QJsonValue &json)
{
    const bool isSigned = t.kind() == AbiType::Kind::Int;
    bool negative = false;
    std::optional<u256> magnitude;
    if (json.isDouble()) {
        // Above 2^53 - 1 neighbouring integers can share one double, so a larger number may
        // already have been rounded when it gets here.
        const double d = json.toDouble();
        // The range first: converting a double beyond qint64 is undefined behaviour.
        if (d > 9007199254740991.0 || d < -9007199254740991.0 || d != double(qint64(d)))
            return jsonError(t, QStringLiteral("número no entero o demasiado grande; use un texto"));
        negative = d < 0;
        magnitude = u256(quint64(negative ? -qint64(d) : qint64(d)));
    } else if (json.isString()) {
        const QString text = json.toString();
        QStringView s = text;
        if (s.startsWith(u'-')) {
            negative = true;
            s = s.sliced(1);
        }
        if (s.startsWith(u"0x") || s.startsWith(u"0X")) {
            auto v = parseHexDigits(s.sliced(2));
            if (v)
                magnitude = *v;
        } else {
            magnitude = parseDecimal(s);
        }
        if (!magnitude)
            return jsonError(t, QStringLiteral("número no válido"));
    } else {
        return jsonError(t, QStringLiteral("se esperaba un número"));
    }
    // A negative zero such as "-0" skips this branch and is plain 0, even for uintN.
    if (negative && *magnitude != 0) {
        if (!isSigned)
            return jsonError(t, QStringLiteral("número negativo"));
        // Two's complement; the range check of the encoder decides whether it fits.
        if (*magnitude > (u256(1) << 255))
            return jsonError(t, QStringLiteral("fuera de rango"));
        // The subtraction wraps modulo 2^256: "-5" becomes 2^256 - 5.
        return u256(0) - *magnitude;
    }
    // From 2^255 up the top bit is set and the number would read back as negative. Narrower limits
    // are not applied here: 200 for an int8 passes and is left to the encoder.
    if (isSigned && *magnitude >= (u256(1) << 255))
        return jsonError(t, QStringLiteral("fuera de rango"));
    return *magnitude;
}

} // namespace

Result<AbiValue> abiValueFromJson(const AbiType &t, const QJsonValue &json)
{
    using K = AbiType::Kind;
    switch (t.kind()) {
    case K::Uint:
    case K::Int: {
        auto n = numberFromJson(t, json);
        if (!n)
            return n.error();
        return AbiValue::number(*n);
    }
    case K::Bool:
        if (!json.isBool())
            return jsonError(t, QStringLiteral("se esperaba true o false"));
        return AbiValue::boolean(json.toBool());
    case K::Address: {
        // toString() gives an empty text for a value that is not a string, so the kind can be
        // tested afterwards in the same condition.
        auto a = parseAddress(json.toString());
        if (!json.isString() || !a)
            return jsonError(t, QStringLiteral("se esperaba \"0x\" y 40 dígitos hexadecimales"));
        return AbiValue::address(*a);
    }
    case K::FixedBytes:
    case K::Bytes: {
        auto b = fromHex(json.toString());
        if (!json.isString() || !b)
            return jsonError(t, QStringLiteral("se esperaba un texto hexadecimal"));
        return t.kind() == K::Bytes ? AbiValue::bytes(*b) : AbiValue::fixedBytes(*b);
    }
    case K::String:
        if (!json.isString())
            return jsonError(t, QStringLiteral("se esperaba un texto"));
        return AbiValue::string(json.toString());
    case K::Array:
    case K::FixedArray:
    case K::Tuple: {
        if (!json.isArray())
            return jsonError(t, QStringLiteral("se esperaba una lista"));
        const QJsonArray a = json.toArray();
        // Must come before the loop, which indexes components() by the position in the JSON list;
        // a longer list would run past its end.
        if (t.kind() == K::Tuple && a.size() != t.components().size())
            return jsonError(t, QStringLiteral("se esperaban %1 componentes").arg(t.components().size()));
        QList<AbiValue> items;
        for (qsizetype i = 0; i < a.size(); ++i) {
            const AbiType &et = t.kind() == K::Tuple ? t.components()[i] : t.element();
            auto v = abiValueFromJson(et, a[i]);
            if (!v)
                return v.error();
            items.append(std::move(v).value());
        }
        return AbiValue::list(items);
    }
    }
    return jsonError(t, QStringLiteral("tipo desconocido"));
}

QJsonValue abiValueToJson(const AbiType &t, const AbiValue &v)
{
    using K = AbiType::Kind;
    switch (t.kind()) {
    case K::Uint:
        return toDecimal(v.toNumber());
    case K::Int:
        // Bit 255 is the sign for every width, because intN values are sign-extended to 256 bits:
        // 2^256 - 128 prints as "-128".
        if (v.toNumber() >> 255)
            return QStringLiteral("-") + toDecimal(u256(0) - v.toNumber());
        return toDecimal(v.toNumber());
    case K::Bool:
        return v.toBool();
    case K::Address:
    case K::FixedBytes:
    case K::Bytes:
        return toHex(v.toBytes());
    case K::String:
        return v.toString();
    case K::Array:
    case K::FixedArray:
    case K::Tuple: {
        QJsonArray a;
        const auto &items = v.toList();
        for (qsizetype i = 0; i < items.size(); ++i) {
            // value(i) gives a default type (uint256) when the value has more items than the tuple
            // has components, where operator[] would go out of bounds.
            const AbiType &et = t.kind() == K::Tuple ? t.components().value(i) : t.element();
            a.append(abiValueToJson(et, items[i]));
        }
        return a;
    }
    }
    return {};
}

} // namespace zumbelo::chain

/*
 * Converts between hexadecimal text and bytes or 256-bit numbers. The byte readers settle prefix
 * and digit count first, then hand over to pairsToBytes, which relies on an even length; numbers
 * go through parseHexDigits, which takes odd counts too. Bad input comes back as an error Result
 * with a Spanish message, never as a partial value. No state is kept between calls.
 */
#include "chain/hex.h"

namespace zumbelo::chain {

namespace {

const char kDigits[] = "0123456789abcdef";

// Gives -1 outside the three ASCII ranges, so callers must test the sign before they shift or
// combine the value.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Pairs of digits to bytes; the text must have an even length.
Result<QByteArray> pairsToBytes(QStringView digits)
{
    // The bytes start uninitialised, which is fine because the loop either fills each one or
    // leaves with an error.
    QByteArray out(digits.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hexValue(digits[2 * i].unicode());
        const int lo = hexValue(digits[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return makeError(QStringLiteral("Texto hexadecimal no válido: carácter no hexadecimal en la posición %1")
                                 .arg(hi < 0 ? 2 * i : 2 * i + 1));
        out[i] = char(hi << 4 | lo);
    }
    return out;
}

} // namespace

QString toHex(QByteArrayView bytes, bool prefix)
{
    const qsizetype start = prefix ? 2 : 0;
    QString out(start + 2 * bytes.size(), Qt::Uninitialized);
    QChar *p = out.data();
    if (prefix) {
        p[0] = u'0';
        p[1] = u'x';
    }
    p += start;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        *p++ = QLatin1Char(kDigits[b >> 4]);
        *p++ = QLatin1Char(kDigits[b & 15]);
    }
    return out;
}

Result<QByteArray> fromHex(QStringView text)
{
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text = text.mid(2);
    if (text.size() % 2 != 0)
        return makeError(QStringLiteral("Texto hexadecimal no válido: número impar de dígitos"));
    return pairsToBytes(text);
}

Result<QByteArray> hexToBytes(const QString &text)
{
    QString digits = text;
    digits.remove(QStringLiteral("0x"));
    if (digits.size() % 2 != 0)
        digits.prepend(u'0');
    return pairsToBytes(digits);
}

Result<u256> parseHexDigits(QStringView digits)
{
    if (digits.isEmpty())
        return makeError(QStringLiteral("Número hexadecimal vacío"));
    // Zeros in front do not count towards the limit of 64 digits, which keeps the shifts below
    // from pushing out significant bits.
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == u'0')
        ++i;
    if (digits.size() - i > 64)
        return makeError(QStringLiteral("Número hexadecimal de más de 256 bits"));
    u256 v;
    // Sixteen digits fill one 64-bit chunk, so the wide number is shifted once per chunk and not
    // once per digit. With 17 digits the first 16 go in together; the last stays in chunk and
    // enters after the loop with a shift of 4 bits.
    quint64 chunk = 0;
    int chunkDigits = 0;
    for (; i < digits.size(); ++i) {
        const int d = hexValue(digits[i].unicode());
        if (d < 0)
            return makeError(QStringLiteral("Número hexadecimal no válido"));
        chunk = chunk << 4 | quint64(d);
        if (++chunkDigits == 16) {
            v = (v << 64) | chunk;
            chunk = 0;
            chunkDigits = 0;
        }
    }
    if (chunkDigits)
        v = (v << (4 * chunkDigits)) | chunk;
    return v;
}

Result<u256> parseQuantity(QStringView hex)
{
    if (hex.size() < 3 || hex[0] != u'0' || (hex[1] != u'x' && hex[1] != u'X'))
        return makeError(QStringLiteral("Cantidad no válida: se esperaba \"0x\" y dígitos hexadecimales"));
    return parseHexDigits(hex.mid(2));
}

QString toQuantity(const u256 &v)
{
    if (v == 0)
        return QStringLiteral("0x0");
    const QString digits = toHex(toMinimalBigEndian(v), false);
    // Minimal bytes still come out as digit pairs, so at most one zero leads: 10 gives "0a" and
    // then "0xa".
    return QStringLiteral("0x") + (digits.startsWith(u'0') ? digits.mid(1) : digits);
}

Result<QByteArray> parseAddress(QStringView text)
{
    if (text.size() != 42 || text[0] != u'0' || (text[1] != u'x' && text[1] != u'X'))
        return makeError(QStringLiteral("Dirección no válida: se esperaba \"0x\" y 40 dígitos hexadecimales"));
    auto bytes = pairsToBytes(text.mid(2));
    if (!bytes)
        return makeError(QStringLiteral("Dirección no válida: se esperaba \"0x\" y 40 dígitos hexadecimales"));
    return bytes;
}

} // namespace zumbelo::chain

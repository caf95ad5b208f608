/*
 * Converts 256-bit unsigned integers to and from big-endian bytes and decimal text, and adds and
 * multiplies them with overflow detection. The byte writers all go through writeWord, which copies
 * whole 64-bit limbs instead of dividing the number down.
 */
#include "chain/u256.h"

namespace zumbelo::chain {

void writeWord(const u256 &v, char *out)
{
    // cpp_int keeps 64-bit limbs, least significant first.
    const auto &backend = v.backend();
    const unsigned limbs = backend.size();
    const auto *limb = backend.limbs();
    for (int i = 0; i < 4; ++i) {
        // The backend holds only the limbs in use, so the missing high ones are written as zeros.
        // Limb 0 lands in out[24..31].
        const quint64 w = unsigned(i) < limbs ? quint64(limb[i]) : 0;
        char *p = out + 32 - 8 * (i + 1);
        for (int b = 0; b < 8; ++b)
            p[b] = char(w >> (56 - 8 * b));
    }
}

QByteArray toWord(const u256 &v)
{
    QByteArray out(32, Qt::Uninitialized);
    writeWord(v, out.data());
    return out;
}

u256 fromBigEndian(QByteArrayView bytes)
{
    // Of a longer input only the last 32 bytes, the low-order ones, are read.
    const qsizetype n = bytes.size() > 32 ? 32 : bytes.size();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + (bytes.size() - n);
    quint64 limbs[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype fromEnd = n - 1 - i;
        // With 9 bytes, p[0] has fromEnd = 8 and so becomes the lowest byte of limbs[1].
        limbs[fromEnd / 8] |= quint64(p[i]) << (8 * (fromEnd % 8));
    }
    u256 v = limbs[3];
    v <<= 64;
    v |= limbs[2];
    v <<= 64;
    v |= limbs[1];
    v <<= 64;
    v |= limbs[0];
    return v;
}

QByteArray toMinimalBigEndian(const u256 &v)
{
    char word[32];
    writeWord(v, word);
    int first = 0;
    while (first < 32 && word[first] == 0)
        ++first;
    return QByteArray(word + first, 32 - first);
}

QString toDecimal(const u256 &v)
{
    return QString::fromStdString(v.str());
}

std::optional<u256> mulChecked(const u256 &a, const u256 &b)
{
    if (a == 0 || b == 0)
        return u256(0);
    const u256 product = a * b;
    // A wrapped product no longer divides back to b. The zero case has returned above, so a is a
    // valid divisor.
    if (product / a != b)
        return std::nullopt;
    return product;
}

std::optional<u256> addChecked(const u256 &a, const u256 &b)
{
    const u256 sum = a + b;
    if (sum < a)
        return std::nullopt;
    return sum;
}

std::optional<u256> parseDecimal(QStringView digits)
{
    // 2^256-1 has 78 digits. Leading zeros count towards this limit too.
    if (digits.isEmpty() || digits.size() > 78)
        return std::nullopt;
    static const u256 kMax = ~u256(0);
    u256 v;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const unsigned d = c.unicode() - u'0';
        // Tested before multiplying, since v * 10 + d would wrap silently.
        if (v > (kMax - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

} // namespace zumbelo::chain

/*
 * Walks the text by code point and escapes each one for HTML, putting those that need the colour
 * font into a span of their own. A code point qualifies through a following variation selector or
 * through a fixed list.
 */
#include "app/shell/emoji_text.h"

#include <QStringView>
#include <algorithm>
#include <array>

namespace zumbelo {

namespace {

constexpr char32_t kVariationSelector16 = 0xFE0F;

// Emoji shown as emoji by default that the plain text fonts also carry.
bool emojiByDefault(char32_t c)
{
    // The list is not sorted (0x2648 follows 0x2B55), so the search must stay linear. The array
    // size must match the entries: a larger one would add zeros that match U+0000.
    static constexpr std::array<char32_t, 52> list = {
        0x231A, 0x231B, 0x23E9, 0x23EA, 0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x25FD, 0x25FE, 0x2614, 0x2615, 0x267F,
        0x2693, 0x26A1, 0x26AA, 0x26AB, 0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26D4, 0x26EA, 0x26F2, 0x26F3,
        0x26F5, 0x26FA, 0x26FD, 0x2705, 0x270A, 0x270B, 0x2728, 0x274C, 0x274E, 0x2753, 0x2754, 0x2755, 0x2757,
        0x2795, 0x2796, 0x2797, 0x27B0, 0x27BF, 0x2B1B, 0x2B1C, 0x2B50, 0x2B55, 0x2648, 0x2649, 0x264A, 0x264B,
    };
    return std::find(list.begin(), list.end(), c) != list.end();
}

void appendEscaped(QString &out, char32_t c)
{
    // Works on one source character at a time, so the ampersand of an entity already written is
    // not escaped again.
    switch (c) {
    case '<': out += QStringLiteral("&lt;"); break;
    case '>': out += QStringLiteral("&gt;"); break;
    case '&': out += QStringLiteral("&amp;"); break;
    case '"': out += QStringLiteral("&quot;"); break;
    case '\n': out += QStringLiteral("<br>"); break;
    default: out += QString::fromUcs4(&c, 1);
    }
}

} // namespace

QString EmojiText::rich(const QString &plain)
{
    const QList<uint> cps = plain.toUcs4();
    QString out;
    out.reserve(plain.size() * 2);
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool selected = i + 1 < cps.size() && cps[i + 1] == kVariationSelector16;
        // The lower bound keeps digits out: "1" followed by the selector, as in keycap sequences,
        // stays ordinary text.
        if (c >= 0x2000 && (selected || emojiByDefault(c))) {
            out += QStringLiteral("<span style=\"font-family:'Noto Color Emoji'\">");
            appendEscaped(out, c);
            if (selected) {
                appendEscaped(out, kVariationSelector16);
                // The selector has been written inside the span; without this step the next round
                // would write it again after the span.
                ++i;
            }
            out += QStringLiteral("</span>");
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

} // namespace zumbelo

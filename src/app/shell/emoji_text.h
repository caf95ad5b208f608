#pragma once
// Colour emoji in texts. The default text font has plain glyphs for some emoji (⚠️, ⏳...),
// and the toolkit then draws them in black and white whatever the variation selector says.
// rich() turns a plain text into rich text where those emoji are drawn with the colour emoji
// font. Use it with `textFormat: Text.RichText`.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zumbelo {

class EmojiText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // HTML-escaped `plain`, line breaks as <br>, emoji that the text font would draw plain
    // wrapped in a span with the colour emoji font.
    Q_INVOKABLE static QString rich(const QString &plain);
};

} // namespace zumbelo

/*
 * Table-driven checks of EmojiText::rich(): rich_data() supplies pairs of input and exact expected
 * markup, and rich() runs once for each row. The rows cover escaping, both ways into the emoji
 * span, and symbols that must stay outside it.
 */
#include "app/shell/emoji_text.h"

#include <QTest>

using namespace zumbelo;

class EmojiTextTest : public QObject {
    Q_OBJECT

private slots:
    void rich_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("expected");
        const QString open = QStringLiteral("<span style=\"font-family:'Noto Color Emoji'\">");
        const QString close = QStringLiteral("</span>");
        QTest::newRow("plain text untouched") << QStringLiteral("Nido 0.010 BNB") << QStringLiteral("Nido 0.010 BNB");
        QTest::newRow("markup escaped") << QStringLiteral("a<b> & \"c\"") << QStringLiteral("a&lt;b&gt; &amp; &quot;c&quot;");
        QTest::newRow("line breaks") << QStringLiteral("uno\ndos") << QStringLiteral("uno<br>dos");
        QTest::newRow("warning sign with selector")
            << QStringLiteral("⚠️ Advertencias:") << open + QStringLiteral("⚠️") + close + QStringLiteral(" Advertencias:");
        // U+23F3 has no selector here and gets its span from the default-emoji list alone.
        QTest::newRow("hourglass without selector")
            << QStringLiteral("⏳ Temporizadores:") << open + QStringLiteral("⏳") + close + QStringLiteral(" Temporizadores:");
        // U+1F3C6 passes the lower bound but has neither a selector nor a list entry, so no span
        // is added.
        QTest::newRow("emoji outside the basic plane left alone")
            << QStringLiteral("🏆 Premios") << QStringLiteral("🏆 Premios");
        QTest::newRow("plain tick left alone") << QStringLiteral("✓ listo") << QStringLiteral("✓ listo");
        // After the first pair the loop must resume at the second sign, not at the selector, and
        // each sign gets its own span.
        QTest::newRow("two in a row")
            << QStringLiteral("⚠️⚠️") << open + QStringLiteral("⚠️") + close + open + QStringLiteral("⚠️") + close;
        // U+26A0 is not in the list, so only a selector can bring it into a span. It also ends the
        // text, which exercises the look-ahead bound.
        QTest::newRow("warning sign without selector stays plain") << QStringLiteral("x⚠") << QStringLiteral("x⚠");
    }

    void rich()
    {
        QFETCH(QString, plain);
        QFETCH(QString, expected);
        QCOMPARE(EmojiText::rich(plain), expected);
    }
};

QTEST_GUILESS_MAIN(EmojiTextTest)
#include "emoji_text_test.moc"

/*
 * Checks argument parsing against a table of cases, then the window and banner texts with and
 * without the sandbox. Qt Test runs parse() once for each row of parse_data(), whose columns
 * parse() fetches by the same names and types. The main is the GUI-less one, so no display is
 * needed.
 */
#include "app/command_line.h"
#include "app/shell/app_profile.h"

#include <QTest>

using namespace zumbelo;

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("sandbox");   // empty: no sandbox
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("none") << QStringList{} << true << QString() << QString();
        QTest::newRow("flag and path") << QStringList{"--sandbox", ".sandbox/sandbox.json"} << true
                                       << ".sandbox/sandbox.json" << QString();
        QTest::newRow("flag=path") << QStringList{"--sandbox=/tmp/s.json"} << true << "/tmp/s.json" << QString();
        QTest::newRow("flag without path") << QStringList{"--sandbox"} << false << QString() << "Falta la ruta";
        // The prefix matches with nothing after it, so this row reaches the empty-path check,
        // unlike the row above.
        QTest::newRow("flag= without path") << QStringList{"--sandbox="} << false << QString() << "Falta la ruta";
        QTest::newRow("misspelt flag") << QStringList{"--sandbx", "x.json"} << false << QString()
                                       << "Argumento desconocido: --sandbx";
        QTest::newRow("stray argument") << QStringList{"x.json"} << false << QString() << "Argumento desconocido";
        // a.json is consumed as the path, so b is read as an argument of its own and refused.
        QTest::newRow("trailing argument") << QStringList{"--sandbox", "a.json", "b"} << false << QString()
                                           << "Argumento desconocido: b";
        QTest::newRow("twice") << QStringList{"--sandbox", "a.json", "--sandbox=b.json"} << false << QString()
                               << "más de una vez";
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, sandbox);
        QFETCH(QString, errorPart);

        const auto r = parseStartArguments(args);
        // QCOMPARE leaves the function on a mismatch, so below this `ok` also tells whether the
        // value or the error may be read.
        QCOMPARE(r.ok(), ok);
        if (ok) {
            // An empty column can stand for no descriptor because the parser refuses empty paths.
            QCOMPARE(r->sandboxDescriptor.has_value(), !sandbox.isEmpty());
            if (!sandbox.isEmpty())
                QCOMPARE(*r->sandboxDescriptor, sandbox);
        } else {
            QVERIFY2(r.errorText().contains(errorPart), qPrintable(r.errorText()));
            QVERIFY(r.errorText().contains(QStringLiteral("Uso: zumbelo")));
        }
    }

    void profileTexts()
    {
        QCOMPARE(AppProfile::windowTitleFor(false), QStringLiteral("Zumbelo 2.5"));
        QVERIFY(AppProfile::bannerTextFor(false).isEmpty());
        // The sandbox title has to keep the plain one as its start, with the marker after it.
        QVERIFY(AppProfile::windowTitleFor(true).startsWith(QStringLiteral("Zumbelo 2.5")));
        QVERIFY(AppProfile::windowTitleFor(true).contains(QStringLiteral("SANDBOX")));
        QVERIFY(AppProfile::bannerTextFor(true).contains(QStringLiteral("sin fondos reales")));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"

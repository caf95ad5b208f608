#include "store/preferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zumbelo::store::Preferences;

class PreferencesTest : public QObject {
    Q_OBJECT
private slots:
    void stringLists_data();
    void stringLists();
    void absentAndBoolean();
    void unwritableFileFails();
};

void PreferencesTest::stringLists_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::newRow("empty") << QStringList{};
    QTest::newRow("one") << QStringList{QStringLiteral("{\"url\":\"https://a\",\"chainId\":\"56\"}")};
    QTest::newRow("several with separators")
        << QStringList{QStringLiteral("{\"url\":\"https://a/x?y=1,2\",\"chainId\":\"56\"}"),
                       QStringLiteral("a;b, c=d \\ \"é\""), QString()};
}

void PreferencesTest::stringLists()
{
    QFETCH(QStringList, list);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.conf"));
    {
        Preferences p(file);
        QVERIFY(p.setStringList(QStringLiteral("rpcList"), list).ok());
    }
    Preferences again(file);   // a fresh reader sees what was flushed
    const auto got = again.stringList(QStringLiteral("rpcList"));
    QVERIFY(got.has_value());
    QCOMPARE(*got, list);
}

void PreferencesTest::absentAndBoolean()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.conf"));
    Preferences p(file);
    QVERIFY(!p.stringList(QStringLiteral("rpcList")).has_value());
    QVERIFY(!p.boolean(QStringLiteral("noMostrarMensajeBienvenida")).has_value());
    QVERIFY(p.setBoolean(QStringLiteral("noMostrarMensajeBienvenida"), true).ok());
    Preferences again(file);
    QCOMPARE(again.boolean(QStringLiteral("noMostrarMensajeBienvenida")), std::optional<bool>(true));
    QVERIFY(p.setBoolean(QStringLiteral("noMostrarMensajeBienvenida"), false).ok());
    QCOMPARE(again.boolean(QStringLiteral("noMostrarMensajeBienvenida")), std::optional<bool>(false));
}

void PreferencesTest::unwritableFileFails()
{
    QTemporaryDir dir;
    // The file's place is taken by a directory: nothing can be written there.
    const QString file = dir.filePath(QStringLiteral("taken"));
    QVERIFY(QDir().mkdir(file));
    Preferences p(file);
    const auto r = p.setStringList(QStringLiteral("rpcList"), {QStringLiteral("x")});
    QVERIFY(!r.ok());
    QVERIFY(r.errorText().contains(QStringLiteral("preferencias")));
}

QTEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"

#include "store/preferences.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using zumbelo::store::Preferences;

class PreferencesTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;   // HOME and XDG_CONFIG_HOME of the default location

private slots:
    void initTestCase();
    void stringLists_data();
    void stringLists();
    void absentAndBoolean();
    void unwritableFileFails();
    void fileAndFolderAreTheUsersAlone_data();
    void fileAndFolderAreTheUsersAlone();
};

namespace {

int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

void PreferencesTest::initTestCase()
{
    // Before anything asks for the default location, which is then kept for the process.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    // The usual umask: a file or folder made without care would be readable by all.
    ::umask(022);
}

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

// The file and its folder are the user's alone: made so by the first write when absent (a read
// makes neither), narrowed when made earlier with wider modes, and still so after a write
// replaced the file; what was stored is kept.
void PreferencesTest::fileAndFolderAreTheUsersAlone_data()
{
    QTest::addColumn<bool>("defaultLocation");   // else a file named by AppConfig, in a folder of its own
    QTest::addColumn<int>("folderMode");         // -1: absent
    QTest::addColumn<int>("fileMode");           // -1: absent
    QTest::newRow("default location, first run") << true << -1 << -1;
    QTest::newRow("default location, made readable by all") << true << 0755 << 0644;
    QTest::newRow("default location, writable by all") << true << 0777 << 0666;
    QTest::newRow("default location, folder only") << true << 0755 << -1;
    QTest::newRow("named file, first run") << false << -1 << -1;
    QTest::newRow("named file, made readable by all") << false << 0755 << 0644;
}

void PreferencesTest::fileAndFolderAreTheUsersAlone()
{
    QFETCH(bool, defaultLocation);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), config);
    QTemporaryDir named;
    const QString folder = defaultLocation ? config + QStringLiteral("/zumbelo") : named.filePath(QStringLiteral("prefs"));
    const QString file = folder + (defaultLocation ? QStringLiteral("/zumbelo.ini") : QStringLiteral("/p.conf"));
    QDir(folder).removeRecursively();
    if (folderMode >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    }
    if (fileMode >= 0) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nnoMostrarMensajeBienvenida=true\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);
    }

    Preferences p(defaultLocation ? QString() : file);
    QCOMPARE(p.fileName(), file);
    // What exists is narrowed at once; a read alone makes no folder and no file.
    if (folderMode >= 0)
        QCOMPARE(modeOf(folder), 0700);
    else
        QVERIFY(!QFileInfo::exists(folder));
    if (fileMode >= 0)
        QCOMPARE(modeOf(file), 0600);
    else
        QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(p.boolean(QStringLiteral("noMostrarMensajeBienvenida")),
             fileMode >= 0 ? std::optional<bool>(true) : std::nullopt);
    QVERIFY(p.setStringList(QStringLiteral("rpcList"), {QStringLiteral("https://a.example/?key=k")}).ok());
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(file), 0600);
    Preferences again(defaultLocation ? QString() : file);
    QCOMPARE(again.stringList(QStringLiteral("rpcList")), std::optional<QStringList>(QStringList{QStringLiteral("https://a.example/?key=k")}));
}

QTEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"

// Runs against the real Secret Service of the test session (scripts/lib/with-session).
// The same program, started with no reachable bus, checks the "no keyring" path.
#include "store/keyring.h"

#include <QCoreApplication>
#include <QTest>
#include <optional>
#include <qt6keychain/keychain.h>

using zumbelo::store::Keyring;
using Status = Keyring::Status;
// Lets QVariant carry the enum, which the Status column of classify_data() and its QFETCH need. It
// has to stand at global scope and ahead of those uses.
Q_DECLARE_METATYPE(Keyring::Status)

namespace {

// `start` receives the completion to hand to the operation; the event loop then runs until the
// reply has been copied out. A timeout is returned as status Other, so a test that expects Ok,
// NotFound or NoService fails on it instead of hanging.
Keyring::Reply wait(const std::function<void(Keyring::Done)> &start)
{
    std::optional<Keyring::Reply> out;
    start([&out](const Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        return Keyring::Reply{Status::Other, {}, QStringLiteral("timeout")};
    return *out;
}

// The process id separates runs and the tag separates tests within a run, as in
// zumbelo-test-rt-4321. There is no counter, so two tests must not use the same tag.
QString uniqueService(const char *tag)
{
    return QStringLiteral("zumbelo-test-%1-%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid());
}

} // namespace

// One program serves two runs. With ZUMBELO_EXPECT_NO_KEYRING set, the three tests that need a
// keyring skip themselves and noService() does its work; without it, the reverse. classify()
// touches no service and runs in both.
class KeyringTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void servicesAreSeparate();
    void completionOutlivesKeyringObject();
    void classify_data();
    void classify();
    void noService();
};

// Each step builds on the entry the previous one left: absent, written, overwritten with an empty
// text, removed, absent again.
void KeyringTest::roundTrip()
{
    if (qEnvironmentVariableIsSet("ZUMBELO_EXPECT_NO_KEYRING"))
        QSKIP("no keyring in this run");
    const Keyring k(uniqueService("rt"));
    const QString key = QStringLiteral("mnemonic");

    QCOMPARE(wait([&](auto d) { k.read(key, d); }).status, Status::NotFound);

    // Accents, an emoji that takes two UTF-16 units, quotes and a line break would each show a
    // fault in encoding or escaping on the way to the service and back.
    const QString v1 = QStringLiteral("ábaco zapato 🥚 \"x\"\n0x00");
    QCOMPARE(wait([&](auto d) { k.write(key, v1, d); }).status, Status::Ok);
    auto r = wait([&](auto d) { k.read(key, d); });
    QCOMPARE(r.status, Status::Ok);
    QCOMPARE(r.value, v1);

    // Overwrite replaces; the empty text is a value, not an absence.
    QCOMPARE(wait([&](auto d) { k.write(key, QString(), d); }).status, Status::Ok);
    r = wait([&](auto d) { k.read(key, d); });
    QCOMPARE(r.status, Status::Ok);
    // QString's comparison treats null and empty as equal, so it is the Ok status above that tells
    // a stored empty text from a missing entry.
    QCOMPARE(r.value, QString());

    QCOMPARE(wait([&](auto d) { k.remove(key, d); }).status, Status::Ok);
    QCOMPARE(wait([&](auto d) { k.read(key, d); }).status, Status::NotFound);
}

void KeyringTest::servicesAreSeparate()
{
    if (qEnvironmentVariableIsSet("ZUMBELO_EXPECT_NO_KEYRING"))
        QSKIP("no keyring in this run");
    const Keyring a(uniqueService("a")), b(uniqueService("b"));
    const QString key = QStringLiteral("privateKey");
    QVERIFY(wait([&](auto d) { a.write(key, QStringLiteral("A"), d); }).ok());
    QVERIFY(wait([&](auto d) { b.write(key, QStringLiteral("B"), d); }).ok());
    // Both services use the same key. If the service name were ignored, the second write would
    // have replaced the first and this would read "B".
    QCOMPARE(wait([&](auto d) { a.read(key, d); }).value, QStringLiteral("A"));
    QCOMPARE(wait([&](auto d) { b.read(key, d); }).value, QStringLiteral("B"));
    // Removal must be separate too: the entry of `b` has to survive the removal from `a`.
    QVERIFY(wait([&](auto d) { a.remove(key, d); }).ok());
    QCOMPARE(wait([&](auto d) { b.read(key, d); }).value, QStringLiteral("B"));
    QVERIFY(wait([&](auto d) { b.remove(key, d); }).ok());
}

void KeyringTest::completionOutlivesKeyringObject()
{
    if (qEnvironmentVariableIsSet("ZUMBELO_EXPECT_NO_KEYRING"))
        QSKIP("no keyring in this run");
    const QString service = uniqueService("gone");
    // Declared outside the block, because the callback writes to it after `k` has been destroyed.
    std::optional<Keyring::Reply> out;
    {
        Keyring k(service);
        k.write(QStringLiteral("userId"), QStringLiteral("u1"), [&out](const Keyring::Reply &r) { out = r; });
    }
    // The waiting begins only once `k` is gone, so the reply has to arrive without it.
    QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 15000));
    QVERIFY(out->ok());
    // A second object on the same service reads the entry back, which shows that the write took
    // place and was not merely reported.
    const Keyring k(service);
    QCOMPARE(wait([&](auto d) { k.read(QStringLiteral("userId"), d); }).value, QStringLiteral("u1"));
    QVERIFY(wait([&](auto d) { k.remove(QStringLiteral("userId"), d); }).ok());
}

// In the rows with a specific code, the code settles the result. In the OtherError rows only the
// text can, and each NoService row among them reproduces a different way for the service or the
// bus to be missing.
void KeyringTest::classify_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Status>("expected");
    QTest::newRow("ok") << int(QKeychain::NoError) << QString() << Status::Ok;
    QTest::newRow("not found") << int(QKeychain::EntryNotFound) << QStringLiteral("Entry not found") << Status::NotFound;
    QTest::newRow("denied") << int(QKeychain::AccessDenied) << QStringLiteral("Collection is locked") << Status::AccessDenied;
    QTest::newRow("denied by user") << int(QKeychain::AccessDeniedByUser) << QString() << Status::AccessDenied;
    QTest::newRow("no backend") << int(QKeychain::NoBackendAvailable) << QString() << Status::NoService;
    QTest::newRow("no secrets on bus") << int(QKeychain::OtherError)
        << QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files") << Status::NoService;
    QTest::newRow("no bus, no display") << int(QKeychain::OtherError)
        << QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY") << Status::NoService;
    QTest::newRow("bus address without a bus") << int(QKeychain::OtherError)
        << QStringLiteral("Could not connect: No such file or directory") << Status::NoService;
    // Here "dbus-launch" is the fragment that matches; the text has "autolaunch" only as an
    // option, which fits neither of the longer autolaunch fragments.
    QTest::newRow("no bus address") << int(QKeychain::OtherError)
        << QStringLiteral("Error spawning command line \u201cdbus-launch --autolaunch=3d12 --binary-syntax\u201d: Child process exited with code 1")
        << Status::NoService;
    // The path is written with slashes, so the dotted service name does not match it and the
    // collection fragment has to.
    QTest::newRow("no collection") << int(QKeychain::OtherError)
        << QStringLiteral("Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d") << Status::NoService;
    QTest::newRow("other") << int(QKeychain::OtherError) << QStringLiteral("Unknown error") << Status::Other;
    // This code goes on to the text search, where "x" matches nothing.
    QTest::newRow("could not delete") << int(QKeychain::CouldNotDeleteEntry) << QStringLiteral("x") << Status::Other;
}

void KeyringTest::classify()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(Status, expected);
    QCOMPARE(Keyring::classify(code, text), expected);
}

// Checks that without a keyring a write fails as NoService and that its error texts stay free of
// the value.
void KeyringTest::noService()
{
    if (!qEnvironmentVariableIsSet("ZUMBELO_EXPECT_NO_KEYRING"))
        QSKIP("run with an unreachable session bus (store_keyring_noservice_test)");
    const Keyring k(uniqueService("none"));
    // A text that no error message would contain by itself, so finding it in one would mean that
    // the value had leaked.
    const QString secret = QStringLiteral("never-in-clear-7f3a");
    const auto w = wait([&](auto d) { k.write(QStringLiteral("privateKey"), secret, d); });
    QVERIFY2(w.status == Status::NoService, qPrintable(w.detail));
    QVERIFY(w.message().contains(QStringLiteral("llavero")));
    QVERIFY(!w.detail.contains(secret));
    QVERIFY(!w.message().contains(secret));
    // The read must say NoService and not NotFound, or a missing keyring would look like a player
    // without a wallet.
    QCOMPARE(wait([&](auto d) { k.read(QStringLiteral("privateKey"), d); }).status, Status::NoService);

    // Without a Secret Service the lock state is unknown, never "unlocked".
    std::optional<Keyring::Lock> lock;
    Keyring::defaultCollectionLock([&](Keyring::Lock l) { lock = l; });
    QVERIFY(QTest::qWaitFor([&] { return lock.has_value(); }, 15000));
    QCOMPARE(*lock, Keyring::Lock::Unknown);
}

// Needs no display: a core application is enough for the event loop that D-Bus replies and timers
// depend on.
QTEST_GUILESS_MAIN(KeyringTest)
#include "keyring_test.moc"

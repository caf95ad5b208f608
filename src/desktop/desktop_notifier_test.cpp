#include "desktop/desktop_notifier.h"

#include <QDBusConnection>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

using namespace zumbelo;
using desktop::DesktopNotifier;

namespace {

// The notification service as a desktop shell offers it, reduced to what a client may call.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One accepted Notify call as received, without the id to replace; refused calls leave no
    // record.
    struct Call {
        QString appName, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;
    // Raised before it is returned, so the first notification gets 42 and this field holds the
    // last id given out.
    uint nextId = 41;
    bool refuse = false;

public slots:
    // The parameter types make up the D-Bus signature that a caller's message must match, so they
    // mirror the arguments the notifier sends.
    uint Notify(const QString &appName, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        if (refuse) {
            // An explicit error reply takes the place of the normal one, so the 0 returned next
            // does not reach the caller.
            sendErrorReply(QDBusError::Failed, QStringLiteral("rechazada"));
            return 0;
        }
        calls << Call{appName, icon, summary, body, actions, hints, timeout};
        return ++nextId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

// Child mode: a notifier made as the app makes it at start-up, given a window; says "made",
// waits for a line on stdin, then notifies once and says how the call ended.
int notifierChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QWindow window;
    DesktopNotifier notifier;
    notifier.setWindow(&window);
    // Runs the event loop for a moment, so a connection put off until after construction would be
    // made before "made" is printed.
    QTest::qWait(200);
    // The output is a pipe to the parent, which waits for this line; endl flushes it at once.
    std::cout << "made" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    // Connected before the notification goes out. Even without a bus the failure is queued, so it
    // arrives inside exec(), where quit() has an effect.
    QObject::connect(&notifier, &DesktopNotifier::failed, &app, [&] {
        std::cout << "failed" << std::endl;
        app.quit();
    });
    QObject::connect(&notifier, &DesktopNotifier::sent, &app, [&] {
        std::cout << "sent" << std::endl;
        app.quit();
    });
    // The window was never shown and so is not active, which means the notification is sent.
    notifier.notifyWinner(1, 1, 1);
    // If neither signal comes within 10 seconds the child ends with code 3, which the parent tells
    // apart from the 0 of quit().
    QTimer::singleShot(10000, &app, [&] { app.exit(3); });
    return app.exec();
}

} // namespace

// The service lives as long as the test object and is shared by the tests; init() clears its
// record before each one.
class DesktopNotifierTest : public QObject {
    Q_OBJECT

    QDBusConnection m_serverBus = QDBusConnection(QString());
    FakeNotifications m_server;

private slots:
    void initTestCase()
    {
        // Checked first because without a session bus the other tests could only run into their
        // timeouts.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under scripts/lib/with-session");
        // The service on a connection of its own, as another process would own it.
        m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        QVERIFY(m_serverBus.isConnected());
        QVERIFY2(m_serverBus.registerService(DesktopNotifier::kService), "another notification service owns the name");
        // Exporting the slots is what makes Notify callable, under the interface name given in the
        // class info.
        QVERIFY(m_serverBus.registerObject(DesktopNotifier::kPath, &m_server, QDBusConnection::ExportAllSlots));
    }

    // Runs before every test function and every data row. The id counter is left alone, so each
    // notification of the run gets a new id.
    void init()
    {
        m_server.calls.clear();
        m_server.refuse = false;
    }

    void texts_data()
    {
        QTest::addColumn<int>("nido");
        QTest::addColumn<int>("canasta");
        QTest::addColumn<int>("numero");
        QTest::addColumn<QString>("premioWei");   // empty: someone else won
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("other player") << 2 << 7 << 4 << QString() << QStringLiteral("🏆 Canasta 7 del Nido 2: ganó el Nº 4")
                                      << QString();
        // Prizes are in wei, 10^18 to one BNB: 90000000000000000 / 10^18 = 0.09. When the player
        // wins, the prize is the title and the winner line moves to the body.
        QTest::newRow("the player, nest 1") << 1 << 10 << 10 << QStringLiteral("90000000000000000")
                                            << QStringLiteral("¡Ganaste 0.09 BNB!")
                                            << QStringLiteral("🏆 Canasta 10 del Nido 1: ganó el Nº 10");
        QTest::newRow("the player, nest 3") << 3 << 1 << 1 << QStringLiteral("270000000000000000")
                                            << QStringLiteral("¡Ganaste 0.27 BNB!")
                                            << QStringLiteral("🏆 Canasta 1 del Nido 3: ganó el Nº 1");
    }

    void texts()
    {
        QFETCH(int, nido);
        QFETCH(int, canasta);
        QFETCH(int, numero);
        QFETCH(QString, premioWei);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        DesktopNotifier notifier;
        QSignalSpy sent(&notifier, &DesktopNotifier::sent);
        // Stays empty for a row without a prize, which takes the path where someone else won.
        std::optional<chain::u256> premio;
        if (!premioWei.isEmpty())
            premio = chain::u256(premioWei.toStdString());
        QVERIFY(notifier.notifyWinner(nido, canasta, numero, premio));
        QVERIFY(sent.wait(5000));
        QCOMPARE(m_server.calls.size(), 1);
        const auto &c = m_server.calls.first();
        QCOMPARE(c.summary, summary);
        QCOMPARE(c.body, body);
        QCOMPARE(c.appName, QStringLiteral("Zumbelo"));
        QCOMPARE(c.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Abrir Zumbelo")}));
        QCOMPARE(c.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.zumbelo.zumbelo"));
        // The id announced must be the one the service returned, not a number of the notifier's
        // own.
        QCOMPARE(sent.first().first().toUInt(), m_server.nextId);
    }

    // The action of our notification raises the window; an action of another id, or another
    // key, does nothing.
    void actionRaisesTheWindow()
    {
        QWindow window;
        DesktopNotifier notifier;
        notifier.setWindow(&window);
        QSignalSpy sent(&notifier, &DesktopNotifier::sent);
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        QVERIFY(notifier.notifyWinner(2, 7, 4));
        QVERIFY(sent.wait(5000));
        const uint id = sent.first().first().toUInt();
        QVERIFY(!window.isVisible());

        const auto invoke = [&](uint which, const QString &key) {
            // Sent from the connection that owns the service name, because the notifier subscribed
            // to signals of that sender only.
            QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifier::kPath, DesktopNotifier::kInterface,
                                                             QStringLiteral("ActionInvoked"));
            signal << which << key;
            QVERIFY(m_serverBus.send(signal));
        };
        // Messages from one connection arrive in order, so once the third has activated the window
        // the first two have been handled, and a count of 1 shows they were ignored.
        invoke(id + 100, QStringLiteral("default"));
        invoke(id, QStringLiteral("otra"));
        invoke(id, QStringLiteral("default"));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toUInt(), id);
        QVERIFY(window.isVisible());
    }

    void activeWindowGetsNoNotification()
    {
        QWindow window;
        window.show();
        window.requestActivate();
        // Activation is up to the window system, so where it is not granted the test is skipped
        // rather than failed.
        if (!QTest::qWaitForWindowActive(&window, 2000))
            QSKIP("this platform does not activate windows");
        DesktopNotifier notifier;
        notifier.setWindow(&window);
        QVERIFY(!notifier.notifyWinner(2, 7, 4));
        // Gives a call sent by mistake time to reach the service before its record is checked.
        QTest::qWait(200);
        QVERIFY(m_server.calls.isEmpty());
    }

    void refusedCallReportsFailure()
    {
        m_server.refuse = true;
        DesktopNotifier notifier;
        QSignalSpy failed(&notifier, &DesktopNotifier::failed);
        QSignalSpy sent(&notifier, &DesktopNotifier::sent);
        // True means only that the call was made; the refusal comes later, through failed().
        QVERIFY(notifier.notifyWinner(1, 1, 1));
        QVERIFY(failed.wait(5000));
        QCOMPARE(sent.size(), 0);
    }

    // Making a notifier and handing it the window connects to nothing: the bus is first touched
    // by the first notification. A listening socket stands in for the child's session bus, so
    // any connection to the bus shows up as a connection to it.
    void sessionBusUntouchedUntilFirstNotification()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = dir.filePath(QStringLiteral("bus")).toLocal8Bit();
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        const auto closeListener = qScopeGuard([&] { ::close(listener); });
        // Zeroed first, so the path copied in below is followed by a terminating zero; the size
        // check leaves room for it.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, path.constData(), path.size());
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        // From here the kernel queues incoming connections, so the child's connect succeeds before
        // accept() is called and shows up in poll().
        QCOMPARE(::listen(listener, 4), 0);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Changed in the child's environment only; this process stays on the real session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + QString::fromLocal8Bit(path));
        // The child needs a window object but no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--notifier-child")});
        // Guards run in reverse order, also when a check fails early: the child is stopped first,
        // then the listening socket is closed.
        const auto stopChild = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(2000);
        });
        QVERIFY(child.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("made"));

        pollfd pending{listener, POLLIN, 0};
        // A timeout of 0 only looks at the queue and does not wait.
        QCOMPARE(::poll(&pending, 1, 0), 0);   // nothing has connected to the bus yet

        child.write("go\n");
        QVERIFY(child.waitForBytesWritten(2000));
        // This blocks the thread for up to 10 seconds, which does not hold the child up since it
        // is a process of its own.
        QCOMPARE(::poll(&pending, 1, 10000), 1);   // the notification connects
        const int connection = ::accept(listener, nullptr, nullptr);
        QVERIFY(connection >= 0);
        ::close(connection);   // no bus answers: the call fails, and says so
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("failed"));
        // The wait returns false for a process already seen to have ended, so the state is asked
        // first.
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    // Decided before any application object exists: the child makes its own, and a process may
    // have only one. It also keeps the switch away from Qt Test, which would not know it.
    if (argc > 1 && std::strcmp(argv[1], "--notifier-child") == 0)
        return notifierChild(argc, argv);
    QGuiApplication app(argc, argv);
    DesktopNotifierTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "desktop_notifier_test.moc"

// Start-up guards: one instance per profile (in one process, across processes, after a crash,
// and the real app started twice) and core dumps turned off.
#include "app/process_guard.h"
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <thread>

using namespace zumbelo;

namespace {

// Child mode: take the lock of PROFILE in DIR as the app does, say so, and wait to be killed.
int holdLock(const char *dir, const char *profile)
{
    if (!disableCoreDumps().isEmpty())
        return 3;
    auto lock = acquireSingleInstance(QString::fromLocal8Bit(profile), QString::fromLocal8Bit(dir));
    std::printf("%s\n", lock ? "held" : qPrintable(lock.errorText()));
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool waitForFile(const QString &path, QProcess &owner, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (QFile::exists(path))
            return true;
        if (owner.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class StartupGuardTest : public QObject {
    Q_OBJECT

private slots:
    void coreDumpsAreTurnedOff()
    {
        // Raise the soft limit first where allowed, so the test sees the change.
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &before), 0);
        if (before.rlim_max > 0) {
            rlimit raised{before.rlim_max, before.rlim_max};
            QCOMPARE(::setrlimit(RLIMIT_CORE, &raised), 0);
        }
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

        QCOMPARE(disableCoreDumps(), QString());
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &after), 0);
        QCOMPARE(after.rlim_cur, rlim_t(0));
        QCOMPARE(after.rlim_max, rlim_t(0));
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }

    void oneLockPerProfile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto first = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY2(first.ok(), first.ok() ? "" : qPrintable(first.errorText()));
        QCOMPARE(singleInstanceLockPath("zumbelo", dir.path()), dir.filePath("zumbelo.lock"));
        QVERIFY(QFile::exists(dir.filePath("zumbelo.lock")));

        auto second = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY(!second.ok());
        QCOMPARE(second.errorText(), QString::fromUtf8(kAlreadyRunningText));

        // The sandbox profile runs beside the real one.
        auto sandbox = acquireSingleInstance("zumbelo-sandbox", dir.path());
        QVERIFY(sandbox.ok());

        first->reset(); // released at exit
        QVERIFY(acquireSingleInstance("zumbelo", dir.path()).ok());
    }

    // The QLockFile form of earlier versions and this one exclude each other, both ways, so an
    // upgrade never runs beside the version it replaces.
    void earlierLockFormExcludes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QLockFile earlier(dir.filePath("zumbelo.lock"));
        QVERIFY(earlier.tryLock(0));
        auto refused = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY(!refused.ok());
        QCOMPARE(refused.errorText(), QString::fromUtf8(kAlreadyRunningText));
        earlier.unlock();
        auto held = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY2(held.ok(), held.ok() ? "" : qPrintable(held.errorText()));
        QLockFile later(dir.filePath("zumbelo.lock"));
        later.setStaleLockTime(1);
        QTest::qWait(5);
        QVERIFY(!later.tryLock(0));
    }

    // The lock's name starts with the application id; each keyring service has its own.
    void profileOfEachKeyringService_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("profile");
        const QString id = QString::fromLatin1(kAppId);
        QTest::newRow("own") << "zumbelo" << id;
        QTest::newRow("empty") << "" << id;
        QTest::newRow("sandbox") << "zumbelo-sandbox" << id + ".sandbox";
        QTest::newRow("other") << "otro" << id + ".otro";
    }
    void profileOfEachKeyringService()
    {
        QFETCH(QString, service);
        QFETCH(QString, profile);
        QCOMPARE(instanceProfile(service), profile);
    }

    void lockFolderThatCannotBeWritten()
    {
        QTemporaryDir dir;
        QFile notAFolder(dir.filePath("file"));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        notAFolder.close();
        const auto r = acquireSingleInstance("zumbelo", notAFolder.fileName());
        QVERIFY(!r.ok());
        QVERIFY(r.errorText() != QString::fromUtf8(kAlreadyRunningText));
        QVERIFY2(r.errorText().startsWith("No se pudo crear el bloqueo"), qPrintable(r.errorText()));
    }

    // Another live process holds the lock; once it dies without cleaning up (a crash), its
    // lock file is still there and is taken over.
    void anotherProcessThenItsCrash()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", dir.path(), "zumbelo"});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() == QProcess::NotRunning, 10000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        auto refused = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY(!refused.ok());
        QCOMPARE(refused.errorText(), QString::fromUtf8(kAlreadyRunningText));
        // However old the lock, it stays held while its owner lives.
        QFile lockFile(dir.filePath("zumbelo.lock"));
        QVERIFY(lockFile.open(QIODevice::Append));
        QVERIFY(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        lockFile.close();
        QVERIFY(!acquireSingleInstance("zumbelo", dir.path()).ok());

        holder.kill();
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFile::exists(dir.filePath("zumbelo.lock")));
        auto taken = acquireSingleInstance("zumbelo", dir.path());
        QVERIFY2(taken.ok(), taken.ok() ? "" : qPrintable(taken.errorText()));
    }

    // The real program: a second window of the same profile exits at once with status 1, the
    // message on stderr and nothing on stdout; the sandbox profile still starts beside it.
    void secondAppInstanceIsRefused()
    {
        const QString app = qEnvironmentVariable("ZUMBELO_APP");
        if (app.isEmpty())
            QSKIP("ZUMBELO_APP not set (run as the ui_single_instance_app test)");
        QTemporaryDir runtime, home;
        QVERIFY(runtime.isValid() && home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        const auto start = [&](QProcess &p, const QStringList &args) {
            p.setProcessEnvironment(env);
            p.start(app, args);
        };

        QProcess first;
        start(first, {});
        QVERIFY(waitForFile(runtime.filePath(ZUMBELO_APP_ID ".lock"), first, 60000));
        // The running app has core dumps off.
        QFile limits(QStringLiteral("/proc/%1/limits").arg(first.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QByteArray core;
        for (const QByteArray &line : limits.readAll().split('\n')) {
            if (line.startsWith("Max core file size"))
                core = line.simplified();
        }
        QVERIFY2(core.startsWith("Max core file size 0 0 "), core.constData());

        QProcess second;
        start(second, {});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains(kAlreadyRunningText), "no message on stderr");
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        QCOMPARE(first.state(), QProcess::Running);

        // The sandbox profile has a lock of its own.
        QFile ca(home.filePath("ca.pem"));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write("certificate");
        ca.close();
        QFile descriptor(home.filePath("sandbox.json"));
        QVERIFY(descriptor.open(QIODevice::WriteOnly));
        descriptor.write(R"({"rpcUrl":"https://127.0.0.1:9","chainId":56,)"
                         R"("contractAddress":"0x5fbdb2315678afecb367f032d93f642f64180aa3","caCertificate":"ca.pem"})");
        descriptor.close();
        QProcess sandbox;
        start(sandbox, {"--sandbox", descriptor.fileName()});
        QVERIFY(waitForFile(runtime.filePath(ZUMBELO_APP_ID ".sandbox.lock"), sandbox, 60000));
        QCOMPARE(sandbox.state(), QProcess::Running);

        for (QProcess *p : {&sandbox, &first}) {
            p->kill();
            p->waitForFinished();
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    StartupGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_guard_test.moc"

// zumbelo-bare-window: the floor the app is measured against in scripts/bench. A bare Qt Quick
// window with what the app's home screen needs from the toolkit and nothing of the app: the
// same style (Material, dark), the same default font and a colour emoji, at the app's size.
//
//   zumbelo-bare-window [--hold-ms N]
//
// With --hold-ms it stays N ms after its first frame, then prints its CPU time over that hold and
// its peak resident memory as one JSON line and exits.

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

qint64 cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n')) {
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    int holdMs = -1;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--hold-ms")); i > 0 && i + 1 < args.size())
        holdMs = args.at(i + 1).toInt();

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/bare_window.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (holdMs >= 0) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&app, holdMs] {
            static bool started = false;
            if (started)
                return;
            started = true;
            const qint64 cpu0 = cpuMs();
            QTimer::singleShot(holdMs, &app, [cpu0, holdMs] {
                std::printf("{\"holdMs\": %d, \"cpuMs\": %lld, \"peakRssKb\": %lld}\n", holdMs,
                            static_cast<long long>(cpuMs() - cpu0), static_cast<long long>(peakRssKb()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }, Qt::QueuedConnection);
    }
    window->show();
    return app.exec();
}

// zumbelo-bare-window: the floor the app is measured against in scripts/bench. A bare Qt Quick
// window with what the app's home screen needs from the toolkit and nothing of the app: the
// same style (Material, dark), the same default font and a colour emoji, at the app's size.
//
//   zumbelo-bare-window [--hold-ms N]
//
// With --hold-ms it stays N ms after its first frame, then prints its CPU time over that hold, its
// peak resident memory and where its resident memory lies (/proc/self/smaps by mapping) as one
// JSON line and exits.

#include "../process_figures.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

using zumbelo::bench::cpuMs;
using zumbelo::bench::peakRssKb;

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
                const QJsonObject out{{QStringLiteral("holdMs"), holdMs},
                                      {QStringLiteral("cpuMs"), cpuMs() - cpu0},
                                      {QStringLiteral("peakRssKb"), peakRssKb()},
                                      {QStringLiteral("smaps"), zumbelo::bench::smapsSummary()}};
                std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }, Qt::QueuedConnection);
    }
    window->show();
    return app.exec();
}

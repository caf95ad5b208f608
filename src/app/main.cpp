// Zumbelo: start-up. Prepares the toolkit, loads the application root and prepares the window.

#include "app/command_line.h"
#include "app/font_list_reader.h"
#include "app/process_guard.h"
#include "app/single_instance.h"
#include "app/qml_setup.h"
#include "app/shell/app_profile.h"
#include "app/shell/window_preparation.h"
#include "core/config.h"

#include <QGuiApplication>
#include <QIcon>
#include "desktop/desktop_notifier.h"
#include "screens/incubadora/incubadora_types.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char *argv[])
{
    // First of all: no core dump may carry the wallet's secrets to disk.
    if (const QString failure = zumbelo::disableCoreDumps(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    // The application id names the app to the desktop: the X11 window class comes from the
    // application name, the Wayland app id from the desktop file name. Preferences and keyring
    // entries have names of their own and do not depend on either.
    QCoreApplication::setOrganizationName(QStringLiteral("Zumbelo"));
    QCoreApplication::setApplicationName(QString::fromLatin1(zumbelo::kAppId));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(zumbelo::kAppId));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zumbelo"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(zumbelo::kAppId)));

    const auto options = zumbelo::parseStartArguments(app.arguments().mid(1));
    if (!options) {
        std::fprintf(stderr, "%s\n", qPrintable(options.errorText()));
        return 2;
    }
    if (options->sandboxDescriptor) {
        auto config = zumbelo::AppConfig::fromSandboxDescriptor(*options->sandboxDescriptor);
        if (!config) {
            std::fprintf(stderr, "%s\n", qPrintable(config.errorText()));
            return 1;
        }
        zumbelo::AppConfig::setCurrent(std::move(config).value());
    }
    // One window per profile, taken before anything is read or written. Held until exit.
    auto instance = zumbelo::acquireSingleInstance(zumbelo::instanceProfile(zumbelo::AppConfig::current().keyringService));
    if (!instance) {
        std::fprintf(stderr, "%s\n", qPrintable(instance.errorText()));
        return 1;
    }

    // The system's font list is read beside the loading of the first screen, not in its path.
    const zumbelo::FontListReader fonts;
    zumbelo::prepareToolkit();
    QQmlApplicationEngine engine;
    zumbelo::prepareQmlEngine(engine);
    engine.load(QUrl(QString::fromLatin1(zumbelo::kAppRootUrl)));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    zumbelo::prepareWindow(window, zumbelo::AppProfile::windowTitleFor(zumbelo::AppConfig::current().sandbox));
    // Winner notifications raise this window and are held back while it is active. Handed over
    // after the first frame: nothing before it may touch the session bus.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window] { zumbelo::incubadora::notificadorGanador().setWindow(window); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    return app.exec();
}

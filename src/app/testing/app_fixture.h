#pragma once
// Test support: the real application root loaded in an engine, shown offscreen, with helpers
// to find items by objectName, click them, press keys and run a line of QML.

#include "app/qml_setup.h"
#include "app/shell/ui_clock.h"
#include "core/config.h"
#include "desktop/desktop_notifier.h"
#include "screens/incubadora/incubadora_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>

namespace zumbelo::testing {

// A profile that keeps the screens off the network and away from the player's keyring and
// preferences: the only endpoint is a closed loopback port, the keyring service is the test's
// own and the preferences go to `settingsFile`.
inline void useOfflineProfile(const QString &settingsFile)
{
    AppConfig config = AppConfig::mainnet();
    config.defaultRpcUrls = {QStringLiteral("https://127.0.0.1:9")};
    config.keyringService = QStringLiteral("zumbelo-ui-test-%1").arg(QCoreApplication::applicationPid());
    config.settingsFile = settingsFile;
    AppConfig::setCurrent(config);
}

class AppFixture {
public:
    // Loads ZumbeloApp at `size`, with `clock` (if any) as the UI clock.
    explicit AppFixture(QSize size = {450, 750}, Clock *clock = nullptr) : manualClock(dynamic_cast<ManualClock *>(clock))
    {
        setUiClock(clock);
        prepareQmlEngine(engine);
        engine.load(QUrl(QString::fromLatin1(kAppRootUrl)));
        if (engine.rootObjects().isEmpty())
            return;
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        window->resize(size);
        incubadora::notificadorGanador().setWindow(window);
        window->show();
        ready = QTest::qWaitForWindowExposed(window);
        // Any error from the app's QML fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
    }
    ~AppFixture()
    {
        if (window)
            window->close();
        setUiClock(nullptr);
    }

    // First object named `name` anywhere under the window (items and popups).
    QObject *find(const QString &name) const
    {
        if (QObject *o = window->contentItem()->findChild<QObject *>(name))
            return o;
        return window->findChild<QObject *>(name);
    }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }

    // An item named `name` among the visual descendants of `root` (an item or a popup); finds
    // what findChild() misses, such as a Repeater's delegates.
    static QQuickItem *inTree(QObject *root, const QString &name)
    {
        QQuickItem *start = qobject_cast<QQuickItem *>(root);
        if (!start) {   // a popup: start from the item that holds its content
            auto *content = root->property("contentItem").value<QQuickItem *>();
            start = content ? content->parentItem() : nullptr;
        }
        if (!start)
            return nullptr;
        if (start->objectName() == name)
            return start;
        const QList<QQuickItem *> children = start->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = inTree(child, name))
                return found;
        }
        return nullptr;
    }

    // Evaluates `js` in the application root's scope (it sees Nav, Theme, the imports).
    QVariant eval(const QString &js) const
    {
        QQmlExpression expr(engine.contextForObject(window), window, js);
        QVariant v = expr.evaluate();
        if (expr.hasError())
            qWarning("%s", qPrintable(expr.error().toString()));
        return v;
    }

    void click(QQuickItem *it) const
    {
        const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, c.toPoint());
    }
    void clickAt(QPoint p) const { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, p); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) const { QTest::keyClick(window, k, m); }

    // Waits in real time (at most `realLimitMs`) until `done`, moving the manual UI clock, when
    // the fixture was given one, by `step` at each turn: the network and the app's timers both
    // get to run.
    bool pumpUntil(const std::function<bool()> &done, int realLimitMs = 60000,
                   std::chrono::milliseconds step = std::chrono::milliseconds(250)) const
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > realLimitMs)
                return false;
            QTest::qWait(10);
            if (manualClock)
                manualClock->advance(step);
        }
        return true;
    }

    // The open dialog (a popup) named `name`, once it is visible and its opening fade is over;
    // null when none opens within 30 s.
    QObject *dialog(const QString &name, std::chrono::milliseconds step = std::chrono::milliseconds(250)) const
    {
        QObject *d = nullptr;
        const bool open = pumpUntil([&] {
            d = find(name);
            return d && d->property("visible").toBool() && d->property("opacity").toDouble() == 1.0;
        }, 30000, step);
        return open ? d : nullptr;
    }

    // With ZUMBELO_SHOTS_DIR set: the window at 450x750 and at 380x500, saved as
    // DIR/NAME-450x750.png and DIR/NAME-380x500.png; `beforeGrab` runs after each resize (to
    // scroll, for instance). The window goes back to 450x750.
    void shot(const QString &name, const std::function<void()> &beforeGrab = {}) const
    {
        const QString dir = qEnvironmentVariable("ZUMBELO_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const QSize size : {QSize(450, 750), QSize(380, 500)}) {
            window->resize(size);
            QTest::qWait(200);
            if (beforeGrab) {
                beforeGrab();
                QTest::qWait(100);
            }
            window->grabWindow().save(QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(size.width()).arg(size.height()));
        }
        window->resize(450, 750);
        QTest::qWait(100);
    }

    // The item at the top of the navigation stack.
    QQuickItem *top() const { return qvariant_cast<QQuickItem *>(eval(QStringLiteral("Nav.currentScreen"))); }
    int depth() const { return eval(QStringLiteral("Nav.depth")).toInt(); }

    QQmlApplicationEngine engine;
    ManualClock *manualClock = nullptr;   // the UI clock, when it is a manual one
    QQuickWindow *window = nullptr;
    bool ready = false;
};

} // namespace zumbelo::testing

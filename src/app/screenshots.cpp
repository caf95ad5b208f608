// zumbelo-shots OUTDIR: renders the home screen and both dialogs at 450 × 750 and at 380 × 500
// to PNG files (offscreen platform). Used by scripts/screenshots; not part of the app.

#include "app/qml_setup.h"
#include "core/config.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace {

// Waits by running a nested event loop, so timers, animations and rendering go on meanwhile. It is
// a fixed delay, not a check that the screen has finished changing.
void settle(int ms = 700)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QVariant evaluate(QQmlEngine &engine, QObject *scope, const QString &js)
{
    // An object without a QML context of its own falls back to the engine's root context; `scope`
    // still resolves its own properties by bare name.
    QQmlExpression expr(engine.contextForObject(scope) ? engine.contextForObject(scope) : engine.rootContext(), scope, js);
    const QVariant v = expr.evaluate();
    // A script error is only printed, and the caller gets an invalid QVariant, so a shot can still
    // be saved after its script failed.
    if (expr.hasError())
        std::fprintf(stderr, "%s\n", qPrintable(expr.error().toString()));
    return v;
}

// Scrolls the first Flickable under `item` to its end.
void scrollToEnd(QObject *item)
{
    for (QObject *o : item->findChildren<QObject *>()) {
        // The class is matched by name, which also accepts subclasses and needs no private Qt
        // Quick header.
        if (o->inherits("QQuickFlickable")) {
            // Content 1200 high in a 700 high view gives 500. Content shorter than the view gives
            // a negative difference, which the next line raises to 0.
            const qreal end = o->property("contentHeight").toReal() - o->property("height").toReal();
            o->setProperty("contentY", std::max<qreal>(0, end));
            return;
        }
    }
}

// Searches below the content item first, then the window's whole object tree, which also holds
// objects that are not children of the content item. Returns null when neither has the name.
QObject *findByName(QQuickWindow *w, const QString &name)
{
    if (QObject *o = w->contentItem()->findChild<QObject *>(name))
        return o;
    return w->findChild<QObject *>(name);
}

// One picture to take: `name` becomes part of the file name, `sandbox` picks the profile, and
// `prepare` brings the loaded window into the wanted state. An empty `prepare` leaves it as
// loaded.
struct Shot {
    QString name;
    bool sandbox = false;
    std::function<void(QQmlEngine &, QQuickWindow *)> prepare;
};

bool render(const QString &outDir, const Shot &shot, QSize size)
{
    // The configuration must be in force before the engine loads, because AppProfile reads the
    // sandbox flag once, in its constructor. A new engine for each shot gives a new singleton.
    zumbelo::AppConfig config = zumbelo::AppConfig::mainnet();
    config.sandbox = shot.sandbox;
    zumbelo::AppConfig::setCurrent(config);

    QQmlApplicationEngine engine;
    zumbelo::prepareQmlEngine(engine);
    engine.load(QUrl(QString::fromLatin1(zumbelo::kAppRootUrl)));
    if (engine.rootObjects().isEmpty())
        return false;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    window->resize(size);
    window->show();
    // Lets the resized window lay itself out before `prepare` looks for items in it; the longer
    // wait below gives what `prepare` started time to finish.
    settle(300);
    if (shot.prepare)
        shot.prepare(engine, window);
    settle();
    const QImage image = window->grabWindow();
    // For example "shots/home-450x750.png".
    const QString file = QStringLiteral("%1/%2-%3x%4.png").arg(outDir, shot.name).arg(size.width()).arg(size.height());
    if (!image.save(file))
        return false;
    std::printf("%s\n", qPrintable(file));
    window->close();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString outDir = app.arguments().value(1, QStringLiteral("shots"));
    QDir().mkpath(outDir);
    zumbelo::prepareToolkit();

    auto openTerms = [](QQmlEngine &, QQuickWindow *w) {
        // Emits the button's signal directly, so the button need not be in view nor its position
        // known.
        QMetaObject::invokeMethod(findByName(w, QStringLiteral("viewTermsButton")), "clicked");
    };
    auto openRules = [](QQmlEngine &e, QQuickWindow *w) {
        evaluate(e, w, QStringLiteral(
            "Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/Resources/ReglasJuegoDialog.qml'))"));
    };
    // Wraps an opener so that the dialog is scrolled once open. The wait comes before the lookup
    // to give the dialog time to appear. `dialogName` is kept as a bare pointer, so pass string
    // literals.
    auto scrolled = [](auto open, const char *dialogName) {
        return [open, dialogName](QQmlEngine &e, QQuickWindow *w) {
            open(e, w);
            settle();
            if (QObject *d = findByName(w, QString::fromLatin1(dialogName)))
                scrollToEnd(d);
        };
    };
    auto tick = [](QQmlEngine &, QQuickWindow *w) {
        QObject *box = findByName(w, QStringLiteral("termsCheckBox"));
        // toggle() changes the checked state, but the control emits toggled only for user
        // interaction, so the signal is sent by hand for its handlers to run.
        QMetaObject::invokeMethod(box, "toggle");
        QMetaObject::invokeMethod(box, "toggled");
    };

    const QList<Shot> shots = {
        {QStringLiteral("home"), false, {}},
        {QStringLiteral("home-ticked"), false, tick},
        {QStringLiteral("home-scrolled"), false, [](QQmlEngine &, QQuickWindow *w) {
             scrollToEnd(findByName(w, QStringLiteral("homeScreen")));
         }},
        {QStringLiteral("terminos"), false, openTerms},
        {QStringLiteral("terminos-end"), false, scrolled(openTerms, "terminosDialog")},
        {QStringLiteral("reglas"), false, openRules},
        {QStringLiteral("reglas-end"), false, scrolled(openRules, "reglasJuegoDialog")},
        {QStringLiteral("home-sandbox"), true, {}},
    };
    for (const QSize size : {QSize(450, 750), QSize(380, 500)}) {
        // Eight shots at two sizes make 16 files. The first failure ends the run with status 1,
        // and the files already written stay.
        for (const Shot &shot : shots) {
            if (!render(outDir, shot, size)) {
                std::fprintf(stderr, "failed: %s\n", qPrintable(shot.name));
                return 1;
            }
        }
    }
    return 0;
}

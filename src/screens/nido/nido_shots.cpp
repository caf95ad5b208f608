// Renders the nest screen to PNG files in its main states and dialogs, on the sandbox chain
// and the test session's keyring (run by screenshots.sh). Not part of the app.
//
//   zumbelo-nido-shots <chain.json> <out dir> <width> <height>
#include "app/qml_setup.h"
#include "core/config.h"
#include "game/nido_logic.h"
#include "screens/nido/nido_screen_state.h"
#include "store/keyring.h"
#include "store/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

using namespace zumbelo;

namespace {

// Runs the event loop on this thread until the condition holds, since replies and QML updates are
// delivered here. The condition is tested before the clock, so one that already holds returns true
// at once. False means the time ran out, and several callers ignore that on purpose and go on.
bool waitFor(const std::function<bool()> &cond, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets a fixed time pass with events running, for animations and layout that offer no condition to
// wait for.
void settle(int ms = 400)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Being noreturn, it lets the code after a failed check rely on the value that was checked.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "zumbelo-nido-shots: %s\n", what);
    std::exit(1);
}

// Sends one JSON-RPC call to the sandbox node and blocks until it ends. The fixed id is enough
// because each call has its own connection manager and a single request.
void anvil(const QString &anvilUrl, const QString &method, const QJsonArray &params)
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(anvilUrl)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The manager owns the reply and is destroyed on return, so leaving before the reply has
    // finished would cut the request short.
    waitFor([&] { return reply->isFinished(); });
    reply->deleteLater();
}

// Holds the window, the target directory and the size suffix shared by the pictures of one run. It
// does not own the window.
class Shooter {
public:
    Shooter(QQuickWindow *w, QString dir, QString suffix) : m_window(w), m_dir(std::move(dir)), m_suffix(std::move(suffix)) {}

    void shot(const QString &name)
    {
        settle();
        // With the name "nidos" and a 450 by 750 window the file is nido-nidos-450x750.png. The
        // path goes to standard output and errors go to standard error, so a calling script can
        // read the list of files.
        const QString path = QStringLiteral("%1/nido-%2-%3.png").arg(m_dir, name, m_suffix);
        if (!m_window->grabWindow().save(path))
            die("could not save a screenshot");
        std::printf("%s\n", qPrintable(path));
    }

    // Scrolls the page so that the item named `objectName` is near the top.
    void scrollTo(QQuickItem *screen, const char *objectName)
    {
        auto *scroll = screen->findChild<QQuickItem *>(QStringLiteral("nidoScroll"));
        auto *target = screen->findChild<QQuickItem *>(QString::fromLatin1(objectName));
        if (!scroll || !target)
            die("missing item to scroll to");
        // The scroll view's content item is the flickable, and the flickable's content item is the
        // page that moves inside it. Measuring against the page gives a position that does not
        // depend on the current scroll offset.
        auto *flick = scroll->property("contentItem").value<QQuickItem *>();
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        const qreal y = target->mapToItem(content, QPointF(0, 0)).y() - 8;
        const qreal maxY = flick->property("contentHeight").toReal() - flick->height();
        // Keeps the page within its scroll range. With a page 2000 high in a view of 700 the limit
        // is 1300, so a target at 1500 gives 1492 and stops at 1300, while one at 5 gives -3 and
        // stops at 0. The inner max covers a page shorter than the view, where std::clamp would
        // get an upper bound below the lower one.
        flick->setProperty("contentY", std::clamp(y, 0.0, std::max(0.0, maxY)));
    }

private:
    QQuickWindow *m_window;
    QString m_dir;
    QString m_suffix;
};

} // namespace

// Prepares the configuration, preferences and keyring first, then opens the real screen and walks
// it through its states. The order of the shots matters, because each builds on the state left by
// the one before.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5)
        die("usage: zumbelo-nido-shots <chain.json> <out dir> <width> <height>");
    const QString descriptor = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const int width = QByteArray(argv[3]).toInt();
    const int height = QByteArray(argv[4]).toInt();
    QDir().mkpath(outDir);

    auto sandbox = AppConfig::fromSandboxDescriptor(descriptor);
    if (!sandbox)
        die("bad sandbox descriptor");
    // The node's own address, used for the balance call, is read from the descriptor separately
    // from the endpoint the app uses.
    QFile df(descriptor);
    df.open(QIODevice::ReadOnly);
    const QString anvilUrl = QJsonDocument::fromJson(df.readAll()).object().value(QStringLiteral("anvilUrl")).toString();

    // The real built-in endpoints in the list, with the sandbox endpoint added by the user
    // and selected: only the sandbox is ever contacted.
    QTemporaryDir tmp;
    AppConfig cfg = *sandbox;
    // Taken before the default endpoints are replaced below, which would lose it.
    const QString sandboxRpc = cfg.defaultRpcUrls.first();
    cfg.sandbox = false;
    cfg.defaultRpcUrls = AppConfig::mainnet().defaultRpcUrls;
    cfg.keyringService = QStringLiteral("zumbelo-nido-shots-%1").arg(QCoreApplication::applicationPid());
    cfg.settingsFile = tmp.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(cfg);

    // The built-in endpoints go first and the sandbox last, since an added entry is told apart by
    // its position in the list.
    QStringList list;
    for (const QString &u : cfg.defaultRpcUrls)
        list.append(nido::endpointToJson({u, QStringLiteral("56")}));
    list.append(nido::endpointToJson({sandboxRpc, QStringLiteral("56")}));
    if (!store::Preferences(cfg.settingsFile).setStringList(QStringLiteral("rpcList"), list))
        die("could not write the preferences");
    const store::Keyring keyring(cfg.keyringService);
    // Both writes complete later through the event loop, and the callback refers to these local
    // variables. The screen must not open before both are stored, or it could miss the selected
    // endpoint. One failed write is enough to stop the run.
    int pending = 2;
    bool failed = false;
    const auto done = [&](const store::Keyring::Reply &r) { --pending; failed |= !r.ok(); };
    keyring.write(QStringLiteral("selectedRpcUrl"), sandboxRpc, done);
    keyring.write(QStringLiteral("selectedRpcChainId"), QStringLiteral("56"), done);
    if (!waitFor([&] { return pending == 0; }) || failed)
        die("no keyring (run inside scripts/lib/with-session)");

    prepareToolkit();
    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    engine.load(QUrl(QString::fromLatin1(kAppRootUrl)));
    if (engine.rootObjects().isEmpty())
        die("the app's QML did not load");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    window->resize(width, height);
    window->show();
    settle();

    // The window's own context knows the shell's Nav.
    QQmlExpression push(qmlContext(window), window,
                        QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    const QVariant pushed = push.evaluate();
    if (push.hasError())
        std::fprintf(stderr, "%s\n", qPrintable(push.error().toString()));
    auto *screen = qobject_cast<QQuickItem *>(pushed.value<QObject *>());
    if (!screen)
        die("could not open the nest screen");
    auto *state = screen->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    // The left side guards the wait, whose condition uses the state.
    if (!state || !waitFor([&] { return !state->isLoading() && state->hasChainClient(); }))
        die("the nest screen did not load");
    // 0.03 is nest 3's built-in price, so a different value shows that the contract has answered.
    // If it does not change within five seconds, the shots go on with the price at hand.
    waitFor([&] { return state->precioVisual(3) != 0.03; }, 5000);

    Shooter s(window, outDir, QStringLiteral("%1x%2").arg(width).arg(height));
    // Must come before the wallet is created, as it shows the screen without one.
    s.shot(QStringLiteral("sin-billetera"));

    state->generateWallet();
    if (!waitFor([&] { return state->walletLoaded(); }))
        die("the wallet was not created");
    // The amount is in wei: 0x14d1120d7b160000 is 1.5 × 10^18, which shows as 1.5 BNB. The balance
    // is then fetched explicitly, so the shot need not wait for the refresh timer.
    anvil(anvilUrl, QStringLiteral("anvil_setBalance"), {state->publicAddress(), QStringLiteral("0x14d1120d7b160000")});
    state->_fetchBalance();
    waitFor([&] { return state->balance().has_value(); }, 10000);
    s.scrollTo(screen, "walletSection");
    s.shot(QStringLiteral("billetera-oculta"));
    state->setShowMnemonic(true);
    state->setShowPrivateKey(true);
    // Showing them starts a read from the keyring, so the boxes are still empty right after the
    // switches.
    waitFor([&] { return !state->mnemonic().isEmpty() && !state->privateKey().isEmpty(); }, 10000);
    s.shot(QStringLiteral("billetera-visible"));
    // Hidden again so that the phrase and the key do not appear in the later shots.
    state->setShowMnemonic(false);
    state->setShowPrivateKey(false);

    s.scrollTo(screen, "rpcSettings");
    s.shot(QStringLiteral("ajustes-rpc"));

    // The dialog's fields take their texts from the state, so it opens already filled in. It is
    // closed without saving, and this address never enters the list.
    state->setAddUrlText(QStringLiteral("https://mi-nodo.example/bsc"));
    state->setAddChainIdText(QStringLiteral("56"));
    QVariant dialog;
    // Functions written in QML take and return QVariant when called from C++, so the result and
    // the argument types here must be QVariant.
    QMetaObject::invokeMethod(screen, "openAddRpcDialog", Q_RETURN_ARG(QVariant, dialog));
    s.shot(QStringLiteral("dialogo-agregar"));
    QMetaObject::invokeMethod(dialog.value<QObject *>(), "close");
    settle();

    // Position 9 is the tenth entry, the added sandbox endpoint. The confirmation is only shown
    // and closed, so the endpoint stays in use for the last shot.
    QMetaObject::invokeMethod(screen, "confirmDeleteRpc", Q_RETURN_ARG(QVariant, dialog), Q_ARG(QVariant, 9));
    s.shot(QStringLiteral("dialogo-eliminar"));
    QMetaObject::invokeMethod(dialog.value<QObject *>(), "close");
    settle();

    s.scrollTo(screen, "nidosHeading");
    s.shot(QStringLiteral("nidos"));
    return 0;
}

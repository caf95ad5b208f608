// zumbelo-e2e: one whole game played through the real window of the app, on a running sandbox.
//
//   zumbelo-e2e --sandbox DESCRIPTOR [--scenario normal|ganador-rechaza|respuesta-perdida|volver|caos|semana-despues]
//               [--like-public | --no-logs] [--part antes|despues --handoff FILE] [--bench FILE] [--shots DIR]
//
// It loads the app's own root QML (ZumbeloApp) as the executable does, with the real clock, and
// plays through the window's controls found by their object names, pressed with synthetic mouse
// events: the terms, the wallet, a payment for nest 1, a basket, the incubator through both
// phases to the winner and the cleaning countdown, until a fresh nest screen is the only screen.
// Along the way it checks the screens and texts, the payment-hash ledger in the keyring and the
// contract's state (eth_call at the sandbox), and at the end the wallet's transaction count: a
// game sends exactly two transactions. One line per step, with the time since the start; a
// failure names the step, lists the texts on screen and exits 1.
//
// --scenario and --like-public say how the sandbox was started, so the end is checked as it must
// be: the refund message (ganador-rechaza) or the winner found without a live filter (like-public).
// respuesta-perdida plays on a normal sandbox and has its front lose the answers to both
// transactions of the game (fault dropAnswer on eth_sendRawTransaction, set just before each
// send). Qt's network stack sends a POST again, up to three times, when the connection closes
// before any answer: the payment's answer is lost once, so the app sees the answer to Qt's first
// resend (the chain's "nonce too low" for the transaction it has mined already); the entry's four
// times, so every resend is lost too and the app sees the connection closed. Either way the
// transaction is mined, and the game must go on as a normal one.
// volver plays on a normal sandbox whose oracle answers late: during phase 1 the player leaves
// the incubator with "Salir", which leaves a fresh nest screen alone; there "Mis sorteos" lists
// the running draw, and its "Seguir sorteo" opens the incubator for it again, which follows the
// draw to the winner as in a normal game.
// caos plays on a sandbox whose front answers a quarter of the app's requests at random with a
// transient fault (HTTP 429 or 502, a closed connection, -32005); every press must still do what
// it does in a normal game (a failed press fails the game), and the wallet still sends exactly
// two transactions. The driver's own reads at the end are made with the faults off.
// --no-logs: the sandbox's front refuses eth_getLogs and every log filter, as BNB Chain's own
// endpoints do; the game must still end with the winner the contract declared.
// semana-despues is played in two runs of the driver, each in a keyring session and preferences
// of its own. --part antes plays a normal game (the wallet's earlier draw), noting the 12 words
// as the wallet is made, then pays nest 1 once more and writes the words, the address, the new
// hash and the earlier draw to the handoff file. scripts/e2e then ages the chain by a week of
// blocks (1 344 000), with its old transactions pruned. --part despues starts as a new player on
// an empty keyring and preferences, restores the wallet from its 12 words through "Restaurar
// billetera", and at that first nest opening finds the paid hash back ("Entrar con Hash" offers
// it) and the earlier draw in "Mis sorteos" with its winner.
// --bench adds the idle periods and phase figures that scripts/bench reports, written to FILE as
// JSON: CPU time per idle screen, request counts per phase at the sandbox's front, the flows'
// wall times beside the waits the game imposes, and the peak resident memory.

#include "game/hash_ledger.h"
#include "bench/process_figures.h"
#include "app/qml_setup.h"
#include "app/shell/app_profile.h"
#include "app/shell/ui_clock.h"
#include "app/shell/window_preparation.h"
#include "app/testing/app_fixture.h"
#include "chain/abi.h"
#include "core/config.h"
#include "game/testing/devchain_support.h"
#include "recording_clock.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using zumbelo::e2e::RecordingClock;

namespace {

QElapsedTimer g_since;
QString g_step = QStringLiteral("start");
QStringList g_qmlWarnings;
QtMessageHandler g_previousHandler = nullptr;

void onMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type >= QtWarningMsg && msg.contains(QStringLiteral("qrc:/")))
        g_qmlWarnings << msg;
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

double seconds() { return g_since.elapsed() / 1000.0; }

// "[time since the start, resident memory now] text"
void line(const QString &text)
{
    std::printf("[%7.1f s %4lld MiB] %s\n", seconds(), static_cast<long long>(zumbelo::bench::rssKb() / 1024), qPrintable(text));
    std::fflush(stdout);
}

using zumbelo::bench::cpuMs;
using zumbelo::bench::peakRssKb;

// Thrown by a failed check once it has been reported.
struct GameFailed {};

class Game {
public:
    struct Options {
        QString scenario = QStringLiteral("normal");
        bool likePublic = false;
        bool noLogs = false;
        QString part;      // semana-despues: "antes" or "despues"
        QString handoff;   // semana-despues: what the first run leaves the second
        QString benchFile;
        QString shotsDir;
    };

    Game(Options o, QQmlApplicationEngine &engine, QQuickWindow *window, const QString &service)
        : m_o(std::move(o)), m_engine(engine), m_window(window), m_keyring(service)
    {
    }

    int play();
    int playWeekLater();

private:
    // ---- Reporting.
    void step(const QString &what)
    {
        g_step = what;
        line(what);
    }
    [[noreturn]] void fail(const QString &why)
    {
        line(QStringLiteral("FAILED at \"%1\": %2").arg(g_step, why));
        std::printf("  screen on top: %s, screens: %d\n", qPrintable(topName()), depth());
        dumpTexts(m_window->contentItem(), QStringLiteral("  "));
        for (QObject *popup : m_window->findChildren<QObject *>()) {
            if (popup->inherits("QQuickPopup") && popup->property("visible").toBool()) {
                std::printf("  dialog %s:\n", qPrintable(popup->objectName()));
                dumpTexts(popupRoot(popup), QStringLiteral("    "));
            }
        }
        const QString dir = m_o.shotsDir.isEmpty() ? QDir::tempPath() : m_o.shotsDir;
        const QString file = QStringLiteral("%1/zumbelo-e2e-failure.png").arg(dir);
        if (m_window->grabWindow().save(file))
            std::printf("  screenshot: %s\n", qPrintable(file));
        std::fflush(stdout);
        throw GameFailed{};   // unwinds to main, so the run's scratch preferences are removed
    }
    void check(bool ok, const QString &why)
    {
        if (!ok)
            fail(why);
    }
    void dumpTexts(QQuickItem *root, const QString &indent)
    {
        if (!root || !root->isVisible())
            return;
        const QString t = root->property("text").toString();
        if (!t.isEmpty() && !root->objectName().isEmpty())
            std::printf("%s%s: %s\n", qPrintable(indent), qPrintable(root->objectName()),
                        qPrintable(t.left(160).replace(QLatin1Char('\n'), QStringLiteral(" / "))));
        for (QQuickItem *c : root->childItems())
            dumpTexts(c, indent);
    }
    void shot(const QString &name)
    {
        if (m_o.shotsDir.isEmpty())
            return;
        QDir().mkpath(m_o.shotsDir);
        QTest::qWait(200);
        m_window->grabWindow().save(QStringLiteral("%1/%2.png").arg(m_o.shotsDir, name));
    }

    // ---- Finding things.
    static QQuickItem *popupRoot(QObject *popup)
    {
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        return content ? content->parentItem() : nullptr;
    }
    QVariant eval(const QString &js)
    {
        QQmlExpression expr(m_engine.contextForObject(m_window), m_window, js);
        QVariant v = expr.evaluate();
        if (expr.hasError())
            fail(expr.error().toString());
        return v;
    }
    QQuickItem *top() { return qvariant_cast<QQuickItem *>(eval(QStringLiteral("Nav.currentScreen"))); }
    QString topName()
    {
        QQuickItem *t = top();
        return t ? t->objectName() : QStringLiteral("(none)");
    }
    int depth() { return eval(QStringLiteral("Nav.depth")).toInt(); }
    // A visible item named `name` on the top screen or in an open dialog.
    QQuickItem *item(const QString &name)
    {
        if (QQuickItem *t = top()) {
            if (QQuickItem *it = zumbelo::testing::AppFixture::inTree(t, name); it && it->isVisible())
                return it;
        }
        for (QObject *popup : m_window->findChildren<QObject *>()) {
            if (!popup->inherits("QQuickPopup") || !popup->property("visible").toBool())
                continue;
            if (QQuickItem *it = zumbelo::testing::AppFixture::inTree(popup, name); it && it->isVisible())
                return it;
        }
        if (QQuickItem *it = zumbelo::testing::AppFixture::inTree(m_window->contentItem(), name); it && it->isVisible())
            return it;
        return nullptr;
    }
    QString text(const QString &name)
    {
        QQuickItem *it = item(name);
        return it ? it->property("text").toString() : QString();
    }
    // A shown dialog named `name`; with `fadedIn`, only once its fade-in has ended.
    QObject *dialog(const QString &name, bool fadedIn = true)
    {
        for (QObject *o : m_window->findChildren<QObject *>(name)) {
            if (o->inherits("QQuickPopup") && o->property("visible").toBool()
                && (!fadedIn || o->property("opacity").toDouble() == 1.0))
                return o;
        }
        return nullptr;
    }
    QQuickItem *inDialog(const QString &dialogName, const QString &name)
    {
        QObject *d = dialog(dialogName);
        return d ? zumbelo::testing::AppFixture::inTree(d, name) : nullptr;
    }

    // ---- Waiting and pressing.
    void waitFor(const std::function<bool()> &done, int limitMs, const QString &what)
    {
        if (!QTest::qWaitFor(done, limitMs))
            fail(QStringLiteral("%1 did not happen within %2 s").arg(what).arg(limitMs / 1000));
    }
    QQuickItem *waitItem(const QString &name, int limitMs = 20000)
    {
        QQuickItem *it = nullptr;
        waitFor([&] { return (it = item(name)) != nullptr; }, limitMs, name + QStringLiteral(" shown"));
        return it;
    }
    QObject *waitDialog(const QString &name, int limitMs = 30000)
    {
        QObject *d = nullptr;
        waitFor([&] { return (d = dialog(name)) != nullptr; }, limitMs, QStringLiteral("the dialog ") + name);
        return d;
    }
    // Waits for the dialog `done` that ends a flow run under the progress dialog `progress`. A
    // flow that ends otherwise closes its progress dialog and says why in the message bar: that
    // fails at once with the message, rather than at the end of the wait.
    void waitFlowEnd(const QString &done, const QString &progress, int limitMs)
    {
        bool progressSeen = false;
        QElapsedTimer gone;
        QString message;
        waitFor([&] {
            if (dialog(done, false))
                return true;
            if (dialog(progress, false)) {
                progressSeen = true;
                gone.invalidate();
                return false;
            }
            if (!progressSeen)
                return false;
            if (!gone.isValid())
                gone.start();
            if (message.isEmpty())
                message = text(QStringLiteral("messageBarText"));
            return gone.elapsed() > 2000;   // no dialog follows the progress by now
        }, limitMs, QStringLiteral("the dialog ") + done);
        if (!dialog(done, false))
            fail(QStringLiteral("the flow ended without the dialog %1; the message bar said: \"%2\"").arg(done, message));
    }
    // Scrolls the page that holds `it` until the item is inside the window, as a player would.
    void bringIntoView(QQuickItem *it)
    {
        // Every scrolling area that holds it, the innermost first (a box inside the page scrolls too).
        for (QQuickItem *flick = it->parentItem(); flick; flick = flick->parentItem()) {
            if (flick->inherits("QQuickFlickable"))
                bringIntoView(it, flick);
        }
    }
    void bringIntoView(QQuickItem *it, QQuickItem *flick)
    {
        const QRectF inFlick = it->mapRectToItem(flick, QRectF(0, 0, it->width(), it->height()));
        const qreal contentY = flick->property("contentY").toDouble();
        qreal target = contentY;
        if (inFlick.top() < 0)
            target = contentY + inFlick.top() - 16;
        else if (inFlick.bottom() > flick->height())
            target = contentY + inFlick.bottom() - flick->height() + 16;
        if (target != contentY) {
            const qreal maxY = qMax<qreal>(0, flick->property("contentHeight").toDouble() - flick->height());
            flick->setProperty("contentY", qBound<qreal>(0, target, maxY));
            QTest::qWait(50);
        }
    }
    bool coveredByOtherDialog(QQuickItem *it)
    {
        for (QObject *popup : m_window->findChildren<QObject *>()) {
            if (!popup->inherits("QQuickPopup") || !popup->property("visible").toBool() || !popup->property("modal").toBool())
                continue;
            QQuickItem *root = popupRoot(popup);
            if (!root || !root->isAncestorOf(it))
                return true;
        }
        return false;
    }
    void click(QQuickItem *it, const QString &what)
    {
        check(it != nullptr, what + QStringLiteral(" is not there"));
        waitFor([&] { return it->isEnabled(); }, 20000, what + QStringLiteral(" enabled"));
        bringIntoView(it);
        // As a player would: once no other modal dialog covers the window (one that is closing
        // still takes every press until its fade-out ends) and the control has settled (laid
        // out, faded in).
        if (coveredByOtherDialog(it)) {
            QElapsedTimer covered;
            covered.start();
            waitFor([&] { return !coveredByOtherDialog(it); }, 5000, what + QStringLiteral(" uncovered"));
            line(QStringLiteral("  (%1 waited %2 ms for a closing dialog)").arg(what).arg(covered.elapsed()));
        }
        const auto place = [it] { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };
        const auto opaque = [it] {
            qreal o = 1;
            for (const QQuickItem *p = it; p; p = p->parentItem())
                o *= p->opacity();
            return o;
        };
        const auto settle = [&] {
            QRectF before = place();
            waitFor([&] {
                QTest::qWait(100);
                const QRectF now = place();
                const bool settled = now == before && opaque() == 1.0;
                before = now;
                return settled;
            }, 5000, what + QStringLiteral(" settled"));
        };
        settle();
        // A page still laid out when it was scrolled (a box that just grew) moves it on: scroll again.
        const QRectF window(QPointF(0, 0), m_window->size());
        if (!window.contains(it->mapToScene(QPointF(it->width() / 2, it->height() / 2)))) {
            bringIntoView(it);
            settle();
        }
        const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        check(QRectF(QPointF(0, 0), m_window->size()).contains(c), what + QStringLiteral(" is outside the window"));
        lastClickMs = clock->nowMs();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, c.toPoint());
    }
    void click(const QString &name) { click(waitItem(name), name); }
    void clickIn(const QString &dialogName, const QString &name)
    {
        waitDialog(dialogName);
        click(inDialog(dialogName, name), dialogName + QLatin1Char('/') + name);
    }

    // ---- The sandbox.
    // The front's counts, less the driver's own checks (views of the contract).
    QJsonObject stats()
    {
        QJsonObject counts = call(QStringLiteral("sandbox_stats")).toObject();
        if (m_ownCalls > 0) {
            const int left = counts.value(QStringLiteral("eth_call")).toInt() - m_ownCalls;
            if (left > 0)
                counts.insert(QStringLiteral("eth_call"), left);
            else
                counts.remove(QStringLiteral("eth_call"));
        }
        return counts;
    }
    // eth_sendRawTransaction requests that reached the front (counted since the last reset).
    int sendsSeen() { return call(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_sendRawTransaction")).toInt(); }
    // The front loses the answer to the next `times` requests of eth_sendRawTransaction.
    void loseSendAnswers(int times)
    {
        fault(QJsonObject{{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")},
                          {QStringLiteral("kind"), QStringLiteral("dropAnswer")},
                          {QStringLiteral("times"), times}});
    }
    void resetStats()
    {
        call(QStringLiteral("sandbox_resetStats"));
        m_ownCalls = 0;
    }
    QList<chain::AbiValue> checkView(const QString &function, const QList<chain::AbiValue> &args)
    {
        ++m_ownCalls;
        // The driver's own read is not the app's: in caos, made with the faults paused.
        const bool chaos = m_o.scenario == QStringLiteral("caos");
        if (chaos)
            call(QStringLiteral("sandbox_chaos"), QJsonArray{0});
        const auto out = view(function, args);
        if (chaos)
            call(QStringLiteral("sandbox_chaos"), QJsonArray{0.25});
        return out;
    }
    QJsonArray ganadorLogs(int nido, int canasta)
    {
        const QByteArray sig = QCryptographicHash::hash("GanadorDeclarado(uint256,uint256,address,uint256)",
                                                        QCryptographicHash::Keccak_256);
        const auto word = [](int n) { return QStringLiteral("0x%1").arg(n, 64, 16, QLatin1Char('0')); };
        const QJsonObject filter{{QStringLiteral("address"), contractAddress()},
                                 {QStringLiteral("fromBlock"), chain::toQuantity(chain::u256(kDevchainGenesisBlock))},
                                 {QStringLiteral("toBlock"), QStringLiteral("latest")},
                                 {QStringLiteral("topics"),
                                  QJsonArray{QString::fromLatin1("0x" + sig.toHex()), word(nido), word(canasta)}}};
        return anvil(QStringLiteral("eth_getLogs"), QJsonArray{filter}).toArray();
    }

    // ---- Leaving the incubator and coming back through "Mis sorteos".
    void leaveAndComeBack(int nido, int canasta, int numero)
    {
        step(QStringLiteral("\"Salir\" of the incubator during phase 1"));
        click(QStringLiteral("backButton"));
        clickIn(QStringLiteral("salirIncubadoraDialog"), QStringLiteral("acceptButton"));
        waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen after \"Salir\""));
        check(depth() == 1, QStringLiteral("%1 screens after \"Salir\"").arg(depth()));
        waitFor([&] { return item(QStringLiteral("walletSection")) != nullptr; }, 20000, QStringLiteral("the wallet loaded again"));
        // The page settles once the balance and the prices are in (the rows above the button grow).
        waitFor([&] { return text(QStringLiteral("nidoButton1")) == QStringLiteral("Nido Cripto 1 (0.010 BNB)")
                             && text(QStringLiteral("balanceText")).startsWith(QStringLiteral("Balance: 9.")); },
                20000, QStringLiteral("the nest screen's balance and prices"));
        QTest::qWait(500);

        step(QStringLiteral("\"Mis sorteos\""));
        click(QStringLiteral("misSorteosButton"));
        waitFor([&] { return topName() == QStringLiteral("sorteosScreen"); }, 20000, QStringLiteral("the \"Mis sorteos\" page"));
        waitItem(QStringLiteral("sorteoFila0"), 60000);
        const QString titulo = text(QStringLiteral("sorteoTitulo0"));
        check(titulo == QStringLiteral("Nido %1 · Canasta %2 · Nº %3").arg(nido).arg(canasta).arg(numero),
              QStringLiteral("the first row: ") + titulo);
        check(item(QStringLiteral("sorteoFila1")) == nullptr, QStringLiteral("more than one row for one entry"));
        check(item(QStringLiteral("explorerButton0")) == nullptr, QStringLiteral("an explorer link in the sandbox"));
        QQuickItem *seguir = item(QStringLiteral("seguirButton0"));
        check(seguir != nullptr, QStringLiteral("no \"Seguir sorteo\" on the running draw (state: %1)")
                                     .arg(text(QStringLiteral("sorteoEstado0"))));
        step(QStringLiteral("row \"%1\": %2").arg(titulo, text(QStringLiteral("sorteoEstado0"))));
        shot(QStringLiteral("09b-mis-sorteos"));

        step(QStringLiteral("\"Seguir sorteo\""));
        click(seguir, QStringLiteral("seguirButton0"));
        waitFor([&] { return topName() == QStringLiteral("incubadoraScreen"); }, 20000, QStringLiteral("the incubator again"));
        check(depth() == 3, QStringLiteral("%1 screens under the incubator").arg(depth()));
        check(text(QStringLiteral("nidoCanastaTitulo")) == QStringLiteral("Nido %1 - Canasta %2").arg(nido).arg(canasta),
              QStringLiteral("incubator title ") + text(QStringLiteral("nidoCanastaTitulo")));
        if (waitNotice()) {
            click(QStringLiteral("entendidoButton"));
            waitFor([&] { return item(QStringLiteral("avisoIncubadora")) == nullptr; }, 5000, QStringLiteral("the notice closed"));
        }
        waitFor([&] { return text(QStringLiteral("miNumeroTexto")) == QString::number(numero); }, 30000,
                QStringLiteral("my number %1 on the egg again").arg(numero));
        step(QStringLiteral("back in the incubator of basket %1 with Nº %2").arg(canasta).arg(numero));
    }
    // The front's error for `method` (empty when it answers): the endpoint the game is played on.
    QString frontError(const QString &method, const QJsonArray &params)
    {
        rpc::ClientOptions o;
        o.extraCaCertificates = QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString());
        o.extraCaCertificatesOnly = true;
        rpc::RpcClient client(QUrl(rpcUrl()), o);
        std::optional<Result<QJsonValue>> out;
        client.request(method, params, [&](Result<QJsonValue> r) { out = std::move(r); });
        waitFor([&] { return out.has_value(); }, 20000, method + QStringLiteral(" answered"));
        return out->ok() ? QString() : out->errorText();
    }

    // ---- A week later (semana-despues).
    // The 12 words as the player notes them when the wallet is made: "Ver", read, hidden again.
    QString notePhrase()
    {
        step(QStringLiteral("note the 12 words (\"Ver\")"));
        click(QStringLiteral("mnemonicBoxToggle"));
        QString words;
        waitFor([&] { return (words = text(QStringLiteral("mnemonicBoxValue")).simplified()).split(QLatin1Char(' ')).size() == 12; },
                10000, QStringLiteral("the 12 words shown"));
        click(QStringLiteral("mnemonicBoxToggle"));
        waitFor([&] { return text(QStringLiteral("mnemonicBoxValue")).isEmpty(); }, 10000, QStringLiteral("the words hidden"));
        return words;
    }
    // Pays nest `nido` from a nest screen on top through "Opciones de Entrada" and "Confirmar Pago",
    // checks the new hash is the wallet's at the contract, and goes on to the baskets screen.
    // Returns the hash.
    QString payNest(int nido, const QString &address)
    {
        step(QStringLiteral("\"Nido Cripto %1\" again").arg(nido));
        waitFor([&] { return text(QStringLiteral("nidoButton%1").arg(nido)).startsWith(QStringLiteral("Nido Cripto")); }, 20000,
                QStringLiteral("the nest button"));
        const QSet<QString> before = ledgerHashes(nido);
        click(QStringLiteral("nidoButton%1").arg(nido));
        waitDialog(QStringLiteral("opcionesNidoDialog"));
        clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("pagarOpcionButton"));
        waitDialog(QStringLiteral("confirmarPagoDialog"));
        step(QStringLiteral("\"Pagar\" in \"Confirmar Pago\""));
        clickIn(QStringLiteral("confirmarPagoDialog"), QStringLiteral("acceptButton"));
        waitFlowEnd(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("progresoDialog"), 240000);
        waitDialog(QStringLiteral("pagoConfirmadoDialog"));
        const QString shortHash = inDialog(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("hashCorto"))->property("text").toString();
        const QSet<QString> now = ledgerHashes(nido);
        const QSet<QString> added = now - before;
        check(added.size() == 1, QStringLiteral("%1 new hashes in the ledger").arg(added.size()));
        const QString hash = *added.begin();
        check(shortHash.contains(hash.left(6)) && shortHash.contains(hash.right(4)),
              QStringLiteral("stored hash %1 vs shown %2").arg(hash, shortHash));
        const QString owner = QStringLiteral("0x")
            + QString::fromLatin1(checkView(QStringLiteral("propietarioHash"), {chain::AbiValue::fixedBytes(*chain::hexToBytes(hash))})
                                      .first().toBytes().toHex());
        check(owner.toLower() == address, QStringLiteral("propietarioHash gives %1").arg(owner));
        step(QStringLiteral("\"¡Pago Confirmado!\", hash %1 (the contract's, this wallet's)").arg(hash));
        clickIn(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("continuarSinCopiarButton"));
        waitFor([&] { return topName() == QStringLiteral("canastasScreen"); }, 20000, QStringLiteral("the baskets screen"));
        return hash;
    }
    // The ledger's hashes for `nido` in the keyring (empty when there is none).
    QSet<QString> ledgerHashes(int nido)
    {
        const auto stored = kread(m_keyring, game::HashLedger::currentKey());
        QSet<QString> out;
        if (!stored)
            return out;
        for (const QJsonValue &v : QJsonDocument::fromJson(stored->toUtf8()).object().value(QString::number(nido)).toArray())
            out.insert(v.toString().toLower());
        return out;
    }

    // The incubator's notice, if it shows within 3 s.
    bool waitNotice() { return QTest::qWaitFor([&] { return item(QStringLiteral("avisoIncubadora")) != nullptr; }, 3000); }

    // ---- Bench figures.
    void idle(const QString &screen, int seconds, qint64 measureLastMs = 60000)
    {
        step(QStringLiteral("idle on the %1 for %2 s").arg(screen).arg(seconds));
        // A plain event loop, as the app's own: QTest::qWait would wake the process every 10 ms.
        const auto rest = [](qint64 ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        const qint64 waitBefore = qint64(seconds) * 1000 - measureLastMs;
        if (waitBefore > 0)
            rest(waitBefore);
        const qint64 cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        rest(measureLastMs);
        const double pct = 100.0 * double(cpuMs() - cpu0) / double(t.elapsed());
        m_idle.insert(screen, pct);
        line(QStringLiteral("  CPU on the %1: %2 % of a core over %3 s").arg(screen).arg(pct, 0, 'f', 2).arg(t.elapsed() / 1000));
    }
    // `budget` per method, matched exactly; with `ceiling`, one total ("eth_*") not to exceed.
    void phase(const QString &name, const QJsonObject &counts, const QJsonObject &budget, double seconds,
               bool ceiling = false)
    {
        m_phases.append(QJsonObject{{QStringLiteral("phase"), name},
                                    {QStringLiteral("seconds"), seconds},
                                    {QStringLiteral("counts"), counts},
                                    {QStringLiteral("budget"), budget},
                                    {QStringLiteral("ceiling"), ceiling}});
        line(QStringLiteral("  requests in %1: %2 (budget %3)")
                 .arg(name, QString::fromUtf8(QJsonDocument(counts).toJson(QJsonDocument::Compact)),
                      QString::fromUtf8(QJsonDocument(budget).toJson(QJsonDocument::Compact))));
    }
    bool bench() const { return !m_o.benchFile.isEmpty(); }

    Options m_o;
    QQmlApplicationEngine &m_engine;
    QQuickWindow *m_window;
    store::Keyring m_keyring;
    QJsonObject m_idle;
    QJsonArray m_phases;
    QJsonObject m_flows;
    int m_ownCalls = 0;

public:
    RecordingClock *clock = nullptr;
    qint64 lastClickMs = 0;   // when the last press was made (the flows are timed from it)
};

int Game::play()
{
    const bool refund = m_o.scenario == QStringLiteral("ganador-rechaza");
    const bool lostAnswers = m_o.scenario == QStringLiteral("respuesta-perdida");
    const bool comeBack = m_o.scenario == QStringLiteral("volver");
    const int nido = 1;

    if (m_o.noLogs) {
        // The game is played on an endpoint with no logs at all, as BNB Chain's own.
        for (const QString &m : {QStringLiteral("eth_getLogs"), QStringLiteral("eth_newFilter")}) {
            const QString e = frontError(m, QJsonArray{QJsonObject{{QStringLiteral("fromBlock"), QStringLiteral("latest")}}});
            check(e.contains(QStringLiteral("-32601")) && e.contains(QStringLiteral("does not exist/is not available")),
                  QStringLiteral("the front answers %1: \"%2\"").arg(m, e));
        }
        step(QStringLiteral("the front refuses eth_getLogs and eth_newFilter (-32601)"));
        resetStats();
    }

    // ---- Home.
    step(QStringLiteral("home screen"));
    waitFor([&] { return topName() == QStringLiteral("homeScreen"); }, 20000, QStringLiteral("the home screen"));
    check(text(QStringLiteral("homeTitle")) == QStringLiteral("🥚 Zumbelo 🥚"), QStringLiteral("home title"));
    check(!waitItem(QStringLiteral("enterButton"))->isEnabled(), QStringLiteral("\"Entrar al juego\" enabled before the terms"));
    shot(QStringLiteral("01-inicio"));
    if (bench())
        idle(QStringLiteral("home screen"), 60);

    step(QStringLiteral("tick the terms"));
    click(QStringLiteral("termsCheckBox"));
    waitFor([&] { return item(QStringLiteral("enterButton"))->isEnabled(); }, 5000, QStringLiteral("\"Entrar al juego\" enabled"));

    // ---- Nest screen and wallet.
    step(QStringLiteral("\"Entrar al juego\""));
    if (bench())
        resetStats();
    click(QStringLiteral("enterButton"));
    waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen"));
    const qint64 nestOpened = clock->nowMs();
    check(depth() == 2, QStringLiteral("the nest screen is not second"));

    step(QStringLiteral("\"Generar Billetera Blockchain\""));
    QQuickItem *generar = waitItem(QStringLiteral("generarButton"));
    check(generar->property("text").toString() == QStringLiteral("Generar Billetera Blockchain"), QStringLiteral("generate text"));
    click(generar, QStringLiteral("generarButton"));
    waitItem(QStringLiteral("walletSection"), 30000);
    const QString address = waitItem(QStringLiteral("addressBox"))->property("value").toString().trimmed().toLower();
    check(address.startsWith(QStringLiteral("0x")) && address.size() == 42, QStringLiteral("address shown: ") + address);
    step(QStringLiteral("wallet %1; the faucet's 10 BNB in the balance").arg(address));
    waitFor([&] { return text(QStringLiteral("balanceText")) == QStringLiteral("Balance: 10.0000 BNB"); }, 30000,
            QStringLiteral("\"Balance: 10.0000 BNB\""));
    waitFor([&] { return text(QStringLiteral("nidoButton1")) == QStringLiteral("Nido Cripto 1 (0.010 BNB)"); }, 20000,
            QStringLiteral("the nest 1 button with the contract's price"));
    shot(QStringLiteral("02-nido"));
    QString phrase;
    if (m_o.part == QStringLiteral("antes")) {
        QTest::qWait(500);   // the page settles once the balance and the prices are in
        phrase = notePhrase();
    }
    if (bench()) {
        // Two minutes from the screen's opening, and 2 s for the answer of a refresh due at 120 s.
        idle(QStringLiteral("nest screen"), int(qMax<qint64>(0, 122000 - (clock->nowMs() - nestOpened)) / 1000));
        const qint64 now = clock->nowMs();
        phase(QStringLiteral("nest screen, 2 min"), stats(),
              // The three prices, then, once the wallet is there, its credit to withdraw
              // (pagosPendientes) and whether the contract is paused.
              QJsonObject{{QStringLiteral("eth_call"), 3 + 2},
                          {QStringLiteral("eth_getBalance"), 1 + clock->ticks(nestOpened, now, 60000)}},
              (now - nestOpened) / 1000.0);
    }

    // ---- Payment.
    step(QStringLiteral("\"Nido Cripto 1\""));
    click(QStringLiteral("nidoButton1"));
    waitDialog(QStringLiteral("opcionesNidoDialog"));
    step(QStringLiteral("\"Pagar\" in \"Opciones de Entrada\""));
    // The payment's requests count from here: the confirmation reads the gas price it shows.
    if (bench())
        resetStats();
    clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("pagarOpcionButton"));
    waitDialog(QStringLiteral("confirmarPagoDialog"));
    const QString confirmText = inDialog(QStringLiteral("confirmarPagoDialog"), QStringLiteral("confirmText"))->property("text").toString();
    check(confirmText.contains(QStringLiteral("0.010 BNB")), QStringLiteral("confirmation text: ") + confirmText);
    shot(QStringLiteral("03-confirmar-pago"));
    step(QStringLiteral("\"Pagar\" in \"Confirmar Pago\""));
    int sendsBefore = 0;
    if (lostAnswers) {
        sendsBefore = sendsSeen();
        loseSendAnswers(1);
        line(QStringLiteral("  the front loses the answer to the payment's eth_sendRawTransaction (once)"));
    }
    clickIn(QStringLiteral("confirmarPagoDialog"), QStringLiteral("acceptButton"));
    const qint64 payStart = lastClickMs;
    waitFlowEnd(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("progresoDialog"), 240000);
    const qint64 payEnd = clock->nowMs();
    if (lostAnswers) {
        const int sends = sendsSeen() - sendsBefore;
        check(sends >= 1, QStringLiteral("no eth_sendRawTransaction reached the front during the payment"));
        clearFaults();
        line(QStringLiteral("  the front saw %1 eth_sendRawTransaction request(s) during the payment").arg(sends));
    }
    waitDialog(QStringLiteral("pagoConfirmadoDialog"));
    const QString shortHash = inDialog(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("hashCorto"))->property("text").toString();
    step(QStringLiteral("\"¡Pago Confirmado!\" after %1 s, hash %2").arg((payEnd - payStart) / 1000.0, 0, 'f', 1).arg(shortHash));
    if (bench()) {
        const QJsonObject counts = stats();
        const int receiptWaits = int(clock->firedWaits(payStart, payEnd, 5000) / 5000);
        phase(QStringLiteral("payment"), counts,
              // Ours beyond the rules: the endpoint's chain id, checked once per chain client before
              // its first transaction, so nothing is signed for a chain the player did not pick.
              QJsonObject{{QStringLiteral("eth_chainId"), 1},
                          // price, coordinator, contract nonce, and the contract's record of the
                          // payment (pagosDe) that lets its hash into the ledger
                          {QStringLiteral("eth_call"), 4},
                          {QStringLiteral("eth_getBalance"), 1 + clock->ticks(payStart, payEnd, 60000)},
                          {QStringLiteral("eth_gasPrice"), 1},   // read for the confirmation's fee line
                          {QStringLiteral("eth_feeHistory"), 1},   // and the ceiling it is held to
                          {QStringLiteral("eth_estimateGas"), 1},
                          // pending and mined: a pending nonce beyond the mined one and the
                          // journal's open records is refused before signing
                          {QStringLiteral("eth_getTransactionCount"), 2},
                          {QStringLiteral("eth_blockNumber"), 1},   // the journal's head block before sending
                          {QStringLiteral("eth_sendRawTransaction"), 1},
                          {QStringLiteral("eth_getTransactionReceipt"), 1 + receiptWaits}},
              (payEnd - payStart) / 1000.0);
        // Imposed: the receipt polls alone (the hash is known before the send).
        const qint64 imposed = clock->firedWaits(payStart, payEnd, 5000);
        m_flows.insert(QStringLiteral("payment"),
                       QJsonObject{{QStringLiteral("wallMs"), payEnd - payStart}, {QStringLiteral("imposedMs"), imposed}});
        line(QStringLiteral("  payment: %1 ms, imposed waits %2 ms").arg(payEnd - payStart).arg(imposed));
    }

    // The ledger in the keyring holds this one hash for nest 1, and the contract says it is ours.
    const auto stored = kread(m_keyring, game::HashLedger::currentKey());
    check(stored.has_value(), QStringLiteral("no payment-hash ledger in the keyring"));
    const QJsonObject ledger = QJsonDocument::fromJson(stored->toUtf8()).object();
    check(ledger.keys() == QStringList{QStringLiteral("1")} && ledger.value(QStringLiteral("1")).toArray().size() == 1,
          QStringLiteral("ledger: ") + *stored);
    const QString hash = ledger.value(QStringLiteral("1")).toArray().first().toString();
    check(hash.size() == 66 && shortHash.contains(hash.left(6)) && shortHash.contains(hash.right(4)),
          QStringLiteral("stored hash %1 vs shown %2").arg(hash, shortHash));
    const auto hashBytes = chain::hexToBytes(hash);
    check(hashBytes.ok(), QStringLiteral("stored hash is not hex"));
    const QString owner =
        QStringLiteral("0x") + QString::fromLatin1(checkView(QStringLiteral("propietarioHash"), {chain::AbiValue::fixedBytes(*hashBytes)}).first().toBytes().toHex());
    check(owner.toLower() == address, QStringLiteral("propietarioHash gives %1").arg(owner));
    step(QStringLiteral("ledger {\"1\":[%1]} in the keyring; the contract gives the hash to this wallet").arg(hash));
    shot(QStringLiteral("04-pago-confirmado"));

    step(QStringLiteral("\"Continuar sin copiar\""));
    clickIn(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("continuarSinCopiarButton"));
    waitFor([&] { return topName() == QStringLiteral("canastasScreen"); }, 20000, QStringLiteral("the baskets screen"));

    // ---- Baskets.
    step(QStringLiteral("the baskets notice: \"Entendido\""));
    waitDialog(QStringLiteral("bienvenidaNotice"));
    shot(QStringLiteral("05-aviso-canastas"));
    clickIn(QStringLiteral("bienvenidaNotice"), QStringLiteral("entendidoButton"));
    waitFor([&] { return dialog(QStringLiteral("bienvenidaNotice"), false) == nullptr; }, 5000, QStringLiteral("the notice closed"));

    if (bench()) {
        // Back to the nest and in again with the stored hash: the ledger check.
        step(QStringLiteral("back to the nest; \"Nido Cripto 1\" with a stored hash"));
        click(QStringLiteral("backButton"));
        clickIn(QStringLiteral("salirDialog"), QStringLiteral("acceptButton"));
        waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen again"));
        resetStats();
        const qint64 t0 = clock->nowMs();
        click(QStringLiteral("nidoButton1"));
        waitDialog(QStringLiteral("opcionesNidoDialog"));
        const qint64 t1 = clock->nowMs();
        phase(QStringLiteral("ledger check"), stats(),
              QJsonObject{{QStringLiteral("eth_call"), 1},   // hashesUsados for the one stored hash
                          {QStringLiteral("eth_getBalance"), clock->ticks(t0, t1, 60000)}},
              (t1 - t0) / 1000.0);
        clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("entrarConHashButton"));
        waitDialog(QStringLiteral("ingresarHashDialog"));
        clickIn(QStringLiteral("ingresarHashDialog"), QStringLiteral("entrarHashButton"));
        waitFor([&] { return topName() == QStringLiteral("canastasScreen"); }, 20000, QStringLiteral("the baskets screen again"));
        QTest::qWait(500);
        if (dialog(QStringLiteral("bienvenidaNotice"), false))
            clickIn(QStringLiteral("bienvenidaNotice"), QStringLiteral("entendidoButton"));
        idle(QStringLiteral("baskets screen"), 60);
    }

    const int canasta = 1;
    step(QStringLiteral("basket tile %1").arg(canasta));
    QQuickItem *tile = waitItem(QStringLiteral("canasta%1").arg(canasta));
    if (bench())
        resetStats();
    click(tile, QStringLiteral("canasta%1").arg(canasta));
    const qint64 entryStart = lastClickMs;
    waitFor([&] { return dialog(QStringLiteral("confirmarCanastaDialog"), false) != nullptr; }, 30000, QStringLiteral("the dialog confirmarCanastaDialog"));
    const qint64 confirmShown = clock->nowMs();
    waitDialog(QStringLiteral("confirmarCanastaDialog"));
    shot(QStringLiteral("06-confirmar-canasta"));
    step(QStringLiteral("\"Entrar\""));
    if (lostAnswers) {
        sendsBefore = sendsSeen();
        loseSendAnswers(4);
        line(QStringLiteral("  the front loses the answers to the entry's eth_sendRawTransaction and to Qt's three resends"));
    }
    clickIn(QStringLiteral("confirmarCanastaDialog"), QStringLiteral("entrarButton"));
    const qint64 confirmPressed = lastClickMs;
    // The entry's outcome other than the incubator is the blue message dialog.
    waitFor([&] { return topName() == QStringLiteral("incubadoraScreen") || dialog(QStringLiteral("mensajeDialog"), false) != nullptr; },
            120000, QStringLiteral("the incubator"));
    const qint64 entryEnd = clock->nowMs();
    if (topName() != QStringLiteral("incubadoraScreen")) {
        waitDialog(QStringLiteral("mensajeDialog"), 5000);
        fail(QStringLiteral("the entry ended in a message instead of the incubator"));
    }
    if (lostAnswers) {
        const int sends = sendsSeen() - sendsBefore;
        check(sends >= 1, QStringLiteral("no eth_sendRawTransaction reached the front during the entry"));
        clearFaults();
        line(QStringLiteral("  the front saw %1 eth_sendRawTransaction request(s) during the entry").arg(sends));
    }
    step(QStringLiteral("incubator open, %1 s after the tile").arg((entryEnd - entryStart) / 1000.0, 0, 'f', 1));
    qint64 incStart = entryEnd;
    if (bench()) {
        // The incubator reads its round's record as it opens: the entry's requests are counted up
        // to its first count on screen, so none of them falls between two phases.
        waitFor([&] { return text(QStringLiteral("participantesTexto")).contains(QStringLiteral("/10")); }, 30000,
                QStringLiteral("the incubator's first count"));
        QTest::qWait(300);
        QJsonObject counts = stats();
        resetStats();
        incStart = clock->nowMs();
        const int receiptWaits = int(clock->firedWaits(entryStart, entryEnd, 3000) / 3000);
        // The receipt reads follow the chain's timing (how soon the block exists): a figure of
        // their own, so that the entry's fixed requests are matched exactly in every run.
        const int receipts = counts.take(QStringLiteral("eth_getTransactionReceipt")).toInt();
        phase(QStringLiteral("entry"), counts,
              // obtenerJugadores and jugadoresEnCanasta, the coordinator, then the entry's number and
              // round from the wallet's entries (entradasDe); one receipt read and one per 3 s wait.
              // Then the incubator's first read of its round's record and the nest's price, and its
              // look at the basket's refund window as it opens: the contract's three delays (once per
              // process), the player's number, the basket's state and deadlines, and the chain's time
              // (the latest block). No log and no filter.
              QJsonObject{{QStringLiteral("eth_chainId"), 1},   // the baskets screen's client, before its first transaction
                          {QStringLiteral("eth_call"), 2 + 1 + 1 + 2 + 3 + 3},
                          {QStringLiteral("eth_getBlockByNumber"), 1},
                          {QStringLiteral("eth_blockNumber"), 1},   // the journal's head block before sending
                          {QStringLiteral("eth_getBalance"), 1 + clock->ticks(entryStart, incStart, 60000)},
                          {QStringLiteral("eth_gasPrice"), 1},
                          {QStringLiteral("eth_estimateGas"), 1},
                          // pending and mined: a pending nonce beyond the mined one and the
                          // journal's open records is refused before signing
                          {QStringLiteral("eth_getTransactionCount"), 2},
                          {QStringLiteral("eth_sendRawTransaction"), 1},
                          // the gas-price ceiling from what the chain charges
                          {QStringLiteral("eth_feeHistory"), 1}},
              (incStart - entryStart) / 1000.0);
        // One receipt read and one per 3 s wait: reported beside the fixed part, not judged.
        phase(QStringLiteral("entry receipt polls"), QJsonObject{{QStringLiteral("eth_getTransactionReceipt"), receipts}},
              QJsonObject{{QStringLiteral("eth_getTransactionReceipt"), 1 + receiptWaits}}, (entryEnd - entryStart) / 1000.0);
        QJsonObject polls = m_phases.last().toObject();
        polls.insert(QStringLiteral("reported"), true);
        m_phases[m_phases.size() - 1] = polls;
        // The player's time in the confirmation is not the flow's.
        const qint64 wall = (entryEnd - entryStart) - (confirmPressed - confirmShown);
        // Imposed: the 1 s status, the 5 s pause and the 3 s receipt polls.
        const qint64 imposed = clock->firedWaits(entryStart, entryEnd, 1000) + clock->firedWaits(entryStart, entryEnd, 3000)
            + clock->firedWaits(entryStart, entryEnd, 5000);
        m_flows.insert(QStringLiteral("entry"), QJsonObject{{QStringLiteral("wallMs"), wall}, {QStringLiteral("imposedMs"), imposed}});
        line(QStringLiteral("  entry: %1 ms, imposed waits %2 ms").arg(wall).arg(imposed));
    }

    // Where the rest goes: before the 1 s status wait (the basket reads), from the player's
    // "Entrar" to the 5 s pause (estimate, gas price, balance, the progress dialog), and from
    // the pause's end to the incubator on top (sending, receipt, number, the incubator's making).
    qint64 statusStart = 0, statusEnd = 0, pauseStart = 0, pauseEnd = 0;
    for (const auto &r : clock->records()) {
        if (r->periodic || r->firedMs.empty() || r->startedMs < entryStart || r->firedMs.front() > entryEnd)
            continue;
        if (r->delayMs == 1000 && !statusStart) {
            statusStart = r->startedMs;
            statusEnd = r->firedMs.front();
        }
        if (r->delayMs == 5000 && !pauseStart) {
            pauseStart = r->startedMs;
            pauseEnd = r->firedMs.front();
        }
    }
    if (statusStart && pauseStart)
        line(QStringLiteral("  entry beyond the waits: %1 ms to the status, %2 ms from it to the confirmation, "
                            "%3 ms from \"Entrar\" to the pause, %4 ms from the pause to the incubator")
                 .arg(statusStart - entryStart)
                 .arg(confirmShown - statusEnd)
                 .arg(pauseStart - confirmPressed)
                 .arg(entryEnd - pauseEnd));

    // The contract has the player in the basket, with the number the incubator shows; the hash is spent.
    check(text(QStringLiteral("nidoCanastaTitulo")) == QStringLiteral("Nido %1 - Canasta %2").arg(nido).arg(canasta),
          QStringLiteral("incubator title ") + text(QStringLiteral("nidoCanastaTitulo")));
    const auto addr = chain::parseAddress(address);
    const int numero = int(checkView(QStringLiteral("numeroDeJugador"),
                                {chain::AbiValue::address(*addr), chain::AbiValue::number(nido), chain::AbiValue::number(canasta)})
                               .first()
                               .toNumber());
    check(numero >= 1 && numero <= 10, QStringLiteral("numeroDeJugador %1").arg(numero));
    check(checkView(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*hashBytes)}).first().toBool(),
          QStringLiteral("the hash is not spent"));
    const int enCanasta = int(checkView(QStringLiteral("jugadoresEnCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(canasta)})
                                  .first()
                                  .toNumber());
    check(enCanasta >= 1, QStringLiteral("jugadoresEnCanasta %1").arg(enCanasta));
    step(QStringLiteral("the contract: player Nº %1 of %2 in basket %3, hash spent").arg(numero).arg(enCanasta).arg(canasta));

    // ---- Incubator.
    step(QStringLiteral("the incubator notice: \"Entendido\""));
    waitItem(QStringLiteral("avisoIncubadora"), 10000);
    shot(QStringLiteral("07-aviso-incubadora"));
    click(QStringLiteral("entendidoButton"));
    waitFor([&] { return item(QStringLiteral("avisoIncubadora")) == nullptr; }, 5000, QStringLiteral("the notice closed"));
    waitFor([&] { return text(QStringLiteral("miNumeroTexto")) == QString::number(numero); }, 30000,
            QStringLiteral("my number %1 on the egg").arg(numero));
    step(QStringLiteral("waiting for players: %1").arg(text(QStringLiteral("participantesTexto"))));
    shot(QStringLiteral("08-esperando"));

    waitFor([&] { return item(QStringLiteral("faseEnviandoHuevosTexto")) != nullptr; }, 90000,
            QStringLiteral("the basket full (phase 1)"));
    const qint64 fullSeen = clock->nowMs();
    check(text(QStringLiteral("faseEnviandoHuevosTexto")).contains(QStringLiteral("Cargando huevos en la incubadora")),
          QStringLiteral("phase 1 text"));
    step(QStringLiteral("basket full: phase 1, sending eggs"));
    shot(QStringLiteral("09-fase1"));
    if (comeBack)
        leaveAndComeBack(nido, canasta, numero);
    waitFor([&] { return item(QStringLiteral("faseAbriendoHuevoTexto")) != nullptr; }, 75000, QStringLiteral("phase 2"));
    step(QStringLiteral("phase 2, opening the egg"));
    shot(QStringLiteral("10-fase2"));

    bool winnerAfterPhases = false;
    if (bench()) {
        // The sandbox's oracle answers late in the bench run: the incubator waits for the winner.
        waitFor([&] { return item(QStringLiteral("ganadorDestacado")) != nullptr || item(QStringLiteral("esperandoGanador")) != nullptr; },
                75000, QStringLiteral("the end of phase 2"));
        winnerAfterPhases = item(QStringLiteral("esperandoGanador")) != nullptr;
        if (winnerAfterPhases)
            idle(QStringLiteral("incubator waiting for the winner"), 60);
        else
            line(QStringLiteral("  the winner came before the phases ended: no idle figure for the incubator"));
    }
    waitFor([&] { return item(QStringLiteral("ganadorDestacado")) != nullptr; }, 400000, QStringLiteral("the winner highlighted"));
    const QString ganador = text(QStringLiteral("numeroGanadorTexto"));
    const QJsonArray logs = ganadorLogs(nido, canasta);
    check(logs.size() == 1, QStringLiteral("%1 GanadorDeclarado logs for the basket").arg(logs.size()));
    const QString data = logs.first().toObject().value(QStringLiteral("data")).toString();
    const int numeroGanador = data.right(8).toInt(nullptr, 16);
    check(ganador == QString::number(numeroGanador), QStringLiteral("winner shown %1, contract says %2").arg(ganador).arg(numeroGanador));
    step(QStringLiteral("winner Nº %1 highlighted (the contract agrees)").arg(ganador));
    check(text(QStringLiteral("saliendoTexto")).startsWith(QStringLiteral("Saliendo en ")), QStringLiteral("cleaning countdown"));

    if (refund) {
        waitItem(QStringLiteral("mensajePagos"), 30000);
        check(text(QStringLiteral("mensajePagosTitulo")) == QStringLiteral("💸 Recibiste un reembolso"),
              QStringLiteral("payout title ") + text(QStringLiteral("mensajePagosTitulo")));
        const QString body = text(QStringLiteral("mensajePagosTexto"));
        check(body == QStringLiteral("El premio no pudo entregarse al ganador porque su billetera rechazó el pago. "
                                     "El contrato te reembolsó 0.01 BNB por tu entrada."),
              QStringLiteral("payout text ") + body);
        step(QStringLiteral("refund: \"%1\"").arg(body));
        shot(QStringLiteral("11-reembolso"));
    } else {
        QTest::qWait(3000);   // the payout query has answered by now
        check(item(QStringLiteral("mensajePagos")) == nullptr, QStringLiteral("a payout message in a normal game"));
        shot(QStringLiteral("11-ganador"));
    }
    step(QStringLiteral("cleaning: %1").arg(text(QStringLiteral("saliendoTexto"))));

    if (bench()) {
        const QJsonObject counts = stats();
        const qint64 incEnd = clock->nowMs();
        // The round's record (resultadoRonda): one read per 30 s tick until full, then one 5 s
        // after the last one ended (a one-shot wait, re-armed) until decided; no log and no filter. The nest and baskets screens under the
        // incubator are still open and refresh their balances. When both timed phases end before
        // the winner is known, one more look at the refund window (the player's number, the
        // basket's state and deadlines, the latest block): the draw may have gone unanswered.
        // When the player is the winner, the nest's price, for the prize in BNB.
        const bool lookedAgain = winnerAfterPhases;
        const bool won = numeroGanador == numero;
        phase(QStringLiteral("incubator until the winner"), counts,
              QJsonObject{{QStringLiteral("eth_call"), clock->ticks(incStart, fullSeen + 1000, 30000)
                                                           + clock->firedShots(fullSeen, incEnd, 5000) + (lookedAgain ? 3 : 0)
                                                           + (won ? 1 : 0)},
                          {QStringLiteral("eth_getBlockByNumber"), lookedAgain ? 1 : 0},
                          {QStringLiteral("eth_getBalance"), clock->ticks(incStart, incEnd, 60000)}},
              (incEnd - incStart) / 1000.0);
    }
    if (m_o.noLogs) {
        // Every log request was refused: the winner came from the contract's own records.
        const QJsonObject counts = stats();
        int refused = 0;
        for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_newBlockFilter", "eth_getFilterChanges", "eth_uninstallFilter"})
            refused += counts.value(QLatin1String(m)).toInt();
        step(QStringLiteral("found with no logs (%1 log requests refused by the front: %2)")
                 .arg(refused)
                 .arg(QString::fromUtf8(QJsonDocument(counts).toJson(QJsonDocument::Compact))));
    }
    if (m_o.likePublic) {
        // No filter is ever polled on such an endpoint: the winner came from the contract's record
        // of the round.
        const QJsonObject counts = stats();
        check(counts.value(QStringLiteral("eth_getFilterChanges")).toInt() == 0,
              QStringLiteral("filter polls on a front that refuses filters"));
        step(QStringLiteral("found from the contract's records (eth_getLogs %1, eth_newFilter %2)")
                 .arg(counts.value(QStringLiteral("eth_getLogs")).toInt())
                 .arg(counts.value(QStringLiteral("eth_newFilter")).toInt()));
    }

    // ---- A fresh nest screen, alone.
    waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, refund ? 45000 : 25000,
            QStringLiteral("the fresh nest screen"));
    const QJsonObject atNestOpening = bench() ? stats() : QJsonObject{};
    const qint64 nestReopened = clock->nowMs();
    check(depth() == 1, QStringLiteral("%1 screens after the incubator").arg(depth()));
    step(QStringLiteral("a fresh nest screen is the only screen"));
    waitFor([&] { return item(QStringLiteral("walletSection")) != nullptr; }, 20000, QStringLiteral("the wallet loaded again"));
    shot(QStringLiteral("12-nido-nuevo"));
    if (bench()) {
        // This opening has a stored wallet: the screen's draw book recovers unused hashes from
        // the contract's payment records (one page here) and rebuilds "Mis sorteos" from its
        // history records (the total and one page), beside the screen's own opening reads (the
        // three prices, the wallet's credit and the pause flag, the balance). Counted until the
        // front has seen nothing new for 3 s.
        const int own = 3 + 2 + 1;
        const int records = 1 + 2;
        QJsonObject seen = stats();
        QElapsedTimer quiet;
        quiet.start();
        QElapsedTimer all;
        all.start();
        while (quiet.elapsed() < 3000 && all.elapsed() < 60000) {
            QTest::qWait(250);
            const QJsonObject now = stats();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
        }
        QJsonObject counts;
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            const int n = it.value().toInt() - atNestOpening.value(it.key()).toInt();
            if (n > 0)
                counts.insert(it.key(), n);
        }
        phase(QStringLiteral("nest screen opening with a stored wallet"), counts,
              QJsonObject{{QStringLiteral("eth_*"), records + own}},
              (clock->nowMs() - nestReopened) / 1000.0, true);
    }

    // The driver's own reads from here on: with the transient faults off.
    if (m_o.scenario == QStringLiteral("caos"))
        call(QStringLiteral("sandbox_chaos"), QJsonArray{0});
    // The payment and the entry, each sent once (a lost answer must not make the app pay or enter again).
    const QString sent = call(QStringLiteral("eth_getTransactionCount"), QJsonArray{address, QStringLiteral("latest")}).toString();
    check(sent == QStringLiteral("0x2"), QStringLiteral("the wallet's transaction count is %1, not 2").arg(sent));
    step(QStringLiteral("the wallet sent exactly 2 transactions"));

    if (m_o.part == QStringLiteral("antes")) {
        // The week's payment: nest 1 once more, left unused.
        const QString paid = payNest(nido, address);
        QFile f(m_o.handoff);
        const QJsonObject out{{QStringLiteral("phrase"), phrase},
                              {QStringLiteral("address"), address},
                              {QStringLiteral("hash"), paid},
                              {QStringLiteral("nido"), nido},
                              {QStringLiteral("canasta"), canasta},
                              {QStringLiteral("numero"), numero},
                              {QStringLiteral("numeroGanador"), numeroGanador}};
        check(f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(out).toJson()) > 0, QStringLiteral("cannot write ") + m_o.handoff);
        step(QStringLiteral("handed over: the 12 words, the wallet, the unused hash and the earlier draw"));
    }

    check(g_qmlWarnings.isEmpty(), QStringLiteral("QML warnings: ") + g_qmlWarnings.join(QStringLiteral(" | ")));

    if (bench()) {
        const QJsonObject out{{QStringLiteral("idleCpuPercent"), m_idle},
                              {QStringLiteral("phases"), m_phases},
                              {QStringLiteral("flows"), m_flows},
                              {QStringLiteral("peakRssKb"), peakRssKb()}};
        QFile f(m_o.benchFile);
        check(f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(out).toJson()) > 0,
              QStringLiteral("cannot write ") + m_o.benchFile);
    }
    line(QStringLiteral("game over: passed (peak resident memory %1 MiB)").arg(peakRssKb() / 1024.0, 0, 'f', 1));
    return 0;
}

// semana-despues, the second run: a week of blocks later, a new player's keyring and preferences.
int Game::playWeekLater()
{
    QFile f(m_o.handoff);
    check(f.open(QIODevice::ReadOnly), QStringLiteral("no handoff file ") + m_o.handoff);
    const QJsonObject before = QJsonDocument::fromJson(f.readAll()).object();
    const QString phrase = before.value(QStringLiteral("phrase")).toString();
    const QString address = before.value(QStringLiteral("address")).toString();
    const QString hash = before.value(QStringLiteral("hash")).toString();
    const int nido = before.value(QStringLiteral("nido")).toInt();
    const int canasta = before.value(QStringLiteral("canasta")).toInt();
    const int numero = before.value(QStringLiteral("numero")).toInt();
    const int numeroGanador = before.value(QStringLiteral("numeroGanador")).toInt();
    check(phrase.split(QLatin1Char(' ')).size() == 12 && hash.size() == 66 && numero >= 1 && numeroGanador >= 1,
          QStringLiteral("handoff: ") + QString::fromUtf8(QJsonDocument(before).toJson(QJsonDocument::Compact)));
    const QJsonObject head = call(QStringLiteral("eth_getBlockByNumber"), QJsonArray{QStringLiteral("latest"), false}).toObject();
    step(QStringLiteral("a week later: block %1; an empty keyring and empty preferences")
             .arg(head.value(QStringLiteral("number")).toString().mid(2).toULongLong(nullptr, 16)));
    check(!kread(m_keyring, game::HashLedger::currentKey()).has_value(), QStringLiteral("the keyring is not empty"));

    step(QStringLiteral("home screen"));
    waitFor([&] { return topName() == QStringLiteral("homeScreen"); }, 20000, QStringLiteral("the home screen"));
    click(QStringLiteral("termsCheckBox"));
    waitFor([&] { return item(QStringLiteral("enterButton"))->isEnabled(); }, 5000, QStringLiteral("\"Entrar al juego\" enabled"));
    step(QStringLiteral("\"Entrar al juego\""));
    click(QStringLiteral("enterButton"));
    waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen"));

    step(QStringLiteral("\"Restaurar billetera\" with the 12 words"));
    click(QStringLiteral("restaurarButton"));
    waitDialog(QStringLiteral("restaurarDialog"));
    QQuickItem *field = inDialog(QStringLiteral("restaurarDialog"), QStringLiteral("restorePhrase"));
    click(field, QStringLiteral("restorePhrase"));
    for (const QChar c : phrase)   // typed as a player types them (the words are ASCII)
        QTest::keyClick(m_window, c.toLatin1());
    waitFor([&] { return field->property("text").toString().simplified() == phrase; }, 5000, QStringLiteral("the words typed"));
    shot(QStringLiteral("20-restaurar"));
    clickIn(QStringLiteral("restaurarDialog"), QStringLiteral("acceptButton"));
    waitItem(QStringLiteral("walletSection"), 30000);
    const QString restored = waitItem(QStringLiteral("addressBox"))->property("value").toString().trimmed().toLower();
    check(restored == address, QStringLiteral("restored address %1, the wallet was %2").arg(restored, address));
    step(QStringLiteral("wallet %1 restored").arg(restored));

    // At this first opening the paid hash comes back: "Entrar con Hash" offers it.
    waitFor([&] { return ledgerHashes(nido).contains(hash.toLower()); }, 120000,
            QStringLiteral("the paid hash %1 back in the ledger").arg(hash));
    step(QStringLiteral("the paid hash is back in the ledger"));
    waitFor([&] { return text(QStringLiteral("nidoButton%1").arg(nido)).startsWith(QStringLiteral("Nido Cripto")); }, 20000,
            QStringLiteral("the nest button"));
    click(QStringLiteral("nidoButton%1").arg(nido));
    waitDialog(QStringLiteral("opcionesNidoDialog"));
    clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("entrarConHashButton"));
    waitDialog(QStringLiteral("ingresarHashDialog"));
    const QString offered = inDialog(QStringLiteral("ingresarHashDialog"), QStringLiteral("hashField"))->property("text").toString().trimmed();
    check(offered.toLower() == hash.toLower(), QStringLiteral("\"Entrar con Hash\" offers \"%1\", not %2").arg(offered, hash));
    step(QStringLiteral("\"Entrar con Hash\" offers it"));
    shot(QStringLiteral("21-hash-de-vuelta"));
    clickIn(QStringLiteral("ingresarHashDialog"), QStringLiteral("cancelarHashButton"));
    waitFor([&] { return dialog(QStringLiteral("ingresarHashDialog"), false) == nullptr; }, 5000, QStringLiteral("the hash dialog closed"));

    step(QStringLiteral("\"Mis sorteos\""));
    click(QStringLiteral("misSorteosButton"));
    waitFor([&] { return topName() == QStringLiteral("sorteosScreen"); }, 20000, QStringLiteral("the \"Mis sorteos\" page"));
    waitItem(QStringLiteral("sorteoFila0"), 120000);
    const QString titulo = text(QStringLiteral("sorteoTitulo0"));
    check(titulo == QStringLiteral("Nido %1 · Canasta %2 · Nº %3").arg(nido).arg(canasta).arg(numero),
          QStringLiteral("the first row: ") + titulo);
    const QString estado = text(QStringLiteral("sorteoEstado0"));
    const bool won = numeroGanador == numero;
    check(won ? estado.startsWith(QStringLiteral("🏆 ¡Ganaste")) : estado == QStringLiteral("Ganó el Nº %1").arg(numeroGanador),
          QStringLiteral("the earlier draw's row says \"%1\"; the contract's winner is Nº %2").arg(estado).arg(numeroGanador));
    check(item(QStringLiteral("sorteoFila1")) == nullptr, QStringLiteral("more than one row for one entry"));
    step(QStringLiteral("row \"%1\": %2").arg(titulo, estado));
    if (QQuickItem *refundable = item(QStringLiteral("hashReembolsable0")))
        line(QStringLiteral("  refundable after the week: %1").arg(refundable->property("text").toString()));
    shot(QStringLiteral("22-mis-sorteos"));

    // Nothing was sent this week: the two of the earlier game and the payment.
    const QString sent = call(QStringLiteral("eth_getTransactionCount"), QJsonArray{address, QStringLiteral("latest")}).toString();
    check(sent == QStringLiteral("0x3"), QStringLiteral("the wallet's transaction count is %1, not 3").arg(sent));
    check(g_qmlWarnings.isEmpty(), QStringLiteral("QML warnings: ") + g_qmlWarnings.join(QStringLiteral(" | ")));
    line(QStringLiteral("game over: passed (peak resident memory %1 MiB)").arg(peakRssKb() / 1024.0, 0, 'f', 1));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    g_since.start();
    QCoreApplication::setOrganizationName(QStringLiteral("Zumbelo"));
    QCoreApplication::setApplicationName(QStringLiteral("zumbelo"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("sandbox"), QStringLiteral("sandbox descriptor"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("scenario"), QStringLiteral("the sandbox's scenario"), QStringLiteral("name"),
                      QStringLiteral("normal")});
    parser.addOption({QStringLiteral("like-public"), QStringLiteral("the sandbox's front acts like a public endpoint")});
    parser.addOption({QStringLiteral("no-logs"), QStringLiteral("the sandbox's front refuses every log request")});
    parser.addOption({QStringLiteral("part"), QStringLiteral("semana-despues: antes or despues"), QStringLiteral("part")});
    parser.addOption({QStringLiteral("handoff"), QStringLiteral("semana-despues: the file between the two parts"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("bench"), QStringLiteral("write the benchmark figures to this file"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("shots"), QStringLiteral("save a screenshot of each step here"), QStringLiteral("dir")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("sandbox"))) {
        std::fprintf(stderr, "usage: zumbelo-e2e --sandbox DESCRIPTOR [--scenario NAME] [--like-public | --no-logs] "
                             "[--part antes|despues --handoff FILE] [--bench FILE] [--shots DIR]\n");
        return 2;
    }
    const QString part = parser.value(QStringLiteral("part"));
    const bool weekLater = parser.value(QStringLiteral("scenario")) == QStringLiteral("semana-despues");
    if (weekLater != (part == QStringLiteral("antes") || part == QStringLiteral("despues"))
        || weekLater != parser.isSet(QStringLiteral("handoff"))) {
        std::fprintf(stderr, "zumbelo-e2e: semana-despues takes --part antes|despues and --handoff FILE, and only it\n");
        return 2;
    }
    const QString descriptor = QFileInfo(parser.value(QStringLiteral("sandbox"))).absoluteFilePath();
    qputenv("ZUMBELO_DEVCHAIN", descriptor.toUtf8());   // the sandbox helpers read it
    g_previousHandler = qInstallMessageHandler(onMessage);

    auto config = AppConfig::fromSandboxDescriptor(descriptor);
    if (!config) {
        std::fprintf(stderr, "%s\n", qPrintable(config.errorText()));
        return 1;
    }
    // A keyring entry and preferences of this run's own, so the run starts as a new player.
    QTemporaryDir prefs;
    config->keyringService = uniqueService("e2e");
    config->settingsFile = prefs.filePath(QStringLiteral("zumbelo.conf"));
    AppConfig::setCurrent(*config);

    RecordingClock clock;
    setUiClock(&clock);
    prepareToolkit();
    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    engine.load(QUrl(QString::fromLatin1(kAppRootUrl)));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    prepareWindow(window, AppProfile::windowTitleFor(AppConfig::current().sandbox));
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    Game::Options o;
    o.scenario = parser.value(QStringLiteral("scenario"));
    o.likePublic = parser.isSet(QStringLiteral("like-public"));
    o.noLogs = parser.isSet(QStringLiteral("no-logs"));
    o.part = part;
    o.handoff = parser.value(QStringLiteral("handoff"));
    o.benchFile = parser.value(QStringLiteral("bench"));
    o.shotsDir = parser.value(QStringLiteral("shots"));
    line(QStringLiteral("game on the sandbox %1 (scenario %2%3)")
             .arg(config->defaultRpcUrls.value(0), o.scenario + (o.part.isEmpty() ? QString() : QStringLiteral(", ") + o.part),
                  o.likePublic ? QStringLiteral(", like a public endpoint")
                               : o.noLogs ? QStringLiteral(", no logs") : QString()));
    Game game(o, engine, window, config->keyringService);
    game.clock = &clock;
    int status = 1;
    try {
        status = o.part == QStringLiteral("despues") ? game.playWeekLater() : game.play();
    } catch (const GameFailed &) {
        status = 1;
    }
    window->close();
    setUiClock(nullptr);
    return status;
}

// zumbelo-game-agent: plays one whole game inside the real `zumbelo` executable, so scripts/bench
// can measure the program as a player runs it (the e2e driver is a program of its own that also
// holds QtTest, the sandbox helpers and the recording clock). Loaded with LD_PRELOAD; it does
// nothing unless ZUMBELO_GAME_AGENT is set:
//
//   ZUMBELO_GAME_AGENT=1 LD_PRELOAD=.../libzumbelo-game-agent.so zumbelo --sandbox DESCRIPTOR
//
// Run it in a fresh keyring session on a fresh sandbox: it plays as a new player. It presses the
// window's own controls, found by object name, with mouse events sent to the window, along the
// bench game's road: the terms, the wallet, a payment for nest 1, the baskets, back to the nest
// and in again with the stored hash, a basket, the incubator through both phases to the winner,
// until a fresh nest screen is the only screen. It links Qt only (no QtTest) and keeps nothing of
// its own beyond the current step.
//
// Output on stdout, one line each: "agent: STEP" as it goes (with the resident memory then),
// then "agent: done {json}" with the peak resident set (VmHWM) and the resident memory by mapping
// from /proc/self/smaps (private and shared), and the app quits (exit status 0); or
// "agent: failed WHY" and the app exits with status 3.

#include "process_figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

struct Failed {
    QString why;
};

void say(const QString &text)
{
    std::printf("agent: %s\n", qPrintable(text));
    std::fflush(stdout);
}

class Agent {
public:
    explicit Agent(QQuickWindow *w) : m_window(w) {}

    void play()
    {
        step(QStringLiteral("home screen"));
        waitFor([&] { return topName() == QStringLiteral("homeScreen"); }, 20000, QStringLiteral("the home screen"));
        rest(1000);
        step(QStringLiteral("tick the terms, \"Entrar al juego\""));
        click(QStringLiteral("termsCheckBox"));
        click(QStringLiteral("enterButton"));
        waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen"));

        step(QStringLiteral("\"Generar Billetera Blockchain\""));
        click(QStringLiteral("generarButton"));
        waitItem(QStringLiteral("walletSection"), 30000);
        waitFor([&] { return text(QStringLiteral("balanceText")) == QStringLiteral("Balance: 10.0000 BNB"); }, 30000,
                QStringLiteral("the faucet's balance"));
        waitFor([&] { return text(QStringLiteral("nidoButton1")).startsWith(QStringLiteral("Nido Cripto 1 (")); }, 20000,
                QStringLiteral("the nest 1 price"));

        step(QStringLiteral("payment for nest 1"));
        click(QStringLiteral("nidoButton1"));
        clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("pagarOpcionButton"));
        clickIn(QStringLiteral("confirmarPagoDialog"), QStringLiteral("acceptButton"));
        waitDialog(QStringLiteral("pagoConfirmadoDialog"), 240000);
        clickIn(QStringLiteral("pagoConfirmadoDialog"), QStringLiteral("continuarSinCopiarButton"));
        waitFor([&] { return topName() == QStringLiteral("canastasScreen"); }, 20000, QStringLiteral("the baskets screen"));
        clickIn(QStringLiteral("bienvenidaNotice"), QStringLiteral("entendidoButton"));
        waitFor([&] { return dialog(QStringLiteral("bienvenidaNotice"), false) == nullptr; }, 5000, QStringLiteral("the notice closed"));

        step(QStringLiteral("back to the nest; in again with the stored hash"));
        click(QStringLiteral("backButton"));
        clickIn(QStringLiteral("salirDialog"), QStringLiteral("acceptButton"));
        waitFor([&] { return topName() == QStringLiteral("nidoScreen"); }, 20000, QStringLiteral("the nest screen again"));
        click(QStringLiteral("nidoButton1"));
        clickIn(QStringLiteral("opcionesNidoDialog"), QStringLiteral("entrarConHashButton"));
        clickIn(QStringLiteral("ingresarHashDialog"), QStringLiteral("entrarHashButton"));
        waitFor([&] { return topName() == QStringLiteral("canastasScreen"); }, 20000, QStringLiteral("the baskets screen again"));
        rest(500);
        if (dialog(QStringLiteral("bienvenidaNotice"), false))
            clickIn(QStringLiteral("bienvenidaNotice"), QStringLiteral("entendidoButton"));

        step(QStringLiteral("basket 1, \"Entrar\""));
        click(QStringLiteral("canasta1"));
        clickIn(QStringLiteral("confirmarCanastaDialog"), QStringLiteral("entrarButton"), 30000);
        waitFor([&] { return topName() == QStringLiteral("incubadoraScreen") || dialog(QStringLiteral("mensajeDialog"), false); },
                120000, QStringLiteral("the incubator"));
        if (topName() != QStringLiteral("incubadoraScreen"))
            throw Failed{QStringLiteral("the entry ended in a message instead of the incubator")};

        step(QStringLiteral("incubator"));
        waitItem(QStringLiteral("avisoIncubadora"), 10000);
        click(QStringLiteral("entendidoButton"));
        waitFor([&] { return !text(QStringLiteral("miNumeroTexto")).isEmpty(); }, 30000, QStringLiteral("my number on the egg"));
        waitFor([&] { return item(QStringLiteral("faseEnviandoHuevosTexto")) != nullptr; }, 90000, QStringLiteral("phase 1"));
        step(QStringLiteral("phase 1, sending eggs"));
        waitFor([&] { return item(QStringLiteral("faseAbriendoHuevoTexto")) != nullptr; }, 75000, QStringLiteral("phase 2"));
        step(QStringLiteral("phase 2, opening the egg"));
        waitFor([&] { return item(QStringLiteral("ganadorDestacado")) != nullptr; }, 400000, QStringLiteral("the winner"));
        step(QStringLiteral("winner Nº %1").arg(text(QStringLiteral("numeroGanadorTexto"))));
        waitFor([&] { return topName() == QStringLiteral("nidoScreen") && depth() == 1; }, 60000,
                QStringLiteral("a fresh nest screen alone"));
        waitItem(QStringLiteral("walletSection"), 20000);
        step(QStringLiteral("a fresh nest screen is the only screen"));
    }

private:
    void step(const QString &what)
    {
        m_step = what;
        say(QStringLiteral("%1 (%2 MiB resident)").arg(what).arg(zumbelo::bench::rssKb() / 1024));
    }
    [[noreturn]] void fail(const QString &why) { throw Failed{QStringLiteral("at \"%1\": %2").arg(m_step, why)}; }

    // A plain event loop between checks, as the app's own (no busy polling).
    static void rest(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void waitFor(const std::function<bool()> &done, int limitMs, const QString &what)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > limitMs)
                fail(QStringLiteral("%1 did not happen within %2 s").arg(what).arg(limitMs / 1000));
            rest(50);
        }
    }

    QVariant eval(const QString &js)
    {
        QQmlExpression expr(QQmlEngine::contextForObject(m_window), m_window, js);
        QVariant v = expr.evaluate();
        if (expr.hasError())
            fail(expr.error().toString());
        return v;
    }
    QQuickItem *top() { return qvariant_cast<QQuickItem *>(eval(QStringLiteral("Nav.currentScreen"))); }
    QString topName()
    {
        QQuickItem *t = top();
        return t ? t->objectName() : QString();
    }
    int depth() { return eval(QStringLiteral("Nav.depth")).toInt(); }

    static QQuickItem *popupRoot(QObject *popup)
    {
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        return content ? content->parentItem() : nullptr;
    }
    static QQuickItem *inTree(QObject *root, const QString &name)
    {
        QQuickItem *start = qobject_cast<QQuickItem *>(root);
        if (!start)
            start = popupRoot(root);
        if (!start)
            return nullptr;
        if (start->objectName() == name)
            return start;
        for (QQuickItem *child : start->childItems()) {
            if (QQuickItem *found = inTree(child, name))
                return found;
        }
        return nullptr;
    }
    QList<QObject *> shownPopups()
    {
        QList<QObject *> out;
        for (QObject *o : m_window->findChildren<QObject *>()) {
            if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                out.append(o);
        }
        return out;
    }
    // A visible item named `name` on the top screen, in a shown dialog or elsewhere in the window.
    QQuickItem *item(const QString &name)
    {
        if (QQuickItem *t = top()) {
            if (QQuickItem *it = inTree(t, name); it && it->isVisible())
                return it;
        }
        for (QObject *popup : shownPopups()) {
            if (QQuickItem *it = inTree(popup, name); it && it->isVisible())
                return it;
        }
        if (QQuickItem *it = inTree(m_window->contentItem(), name); it && it->isVisible())
            return it;
        return nullptr;
    }
    QString text(const QString &name)
    {
        QQuickItem *it = item(name);
        return it ? it->property("text").toString() : QString();
    }
    QQuickItem *waitItem(const QString &name, int limitMs = 20000)
    {
        QQuickItem *it = nullptr;
        waitFor([&] { return (it = item(name)) != nullptr; }, limitMs, name + QStringLiteral(" shown"));
        return it;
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
    QObject *waitDialog(const QString &name, int limitMs = 30000)
    {
        QObject *d = nullptr;
        waitFor([&] { return (d = dialog(name)) != nullptr; }, limitMs, QStringLiteral("the dialog ") + name);
        return d;
    }

    bool coveredByOtherDialog(QQuickItem *it)
    {
        for (QObject *popup : shownPopups()) {
            if (!popup->property("modal").toBool())
                continue;
            QQuickItem *root = popupRoot(popup);
            if (!root || !root->isAncestorOf(it))
                return true;
        }
        return false;
    }
    void bringIntoView(QQuickItem *it)
    {
        QQuickItem *flick = it->parentItem();
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        if (!flick)
            return;
        const QRectF r = it->mapRectToItem(flick, QRectF(0, 0, it->width(), it->height()));
        const qreal y = flick->property("contentY").toDouble();
        qreal target = y;
        if (r.top() < 0)
            target = y + r.top() - 16;
        else if (r.bottom() > flick->height())
            target = y + r.bottom() - flick->height() + 16;
        if (target != y) {
            const qreal maxY = qMax<qreal>(0, flick->property("contentHeight").toDouble() - flick->height());
            flick->setProperty("contentY", qBound<qreal>(0, target, maxY));
            rest(50);
        }
    }
    // As a player would: once the control is enabled, no other modal dialog covers it and it has
    // settled (laid out, faded in); then a press and a release at its centre.
    void click(QQuickItem *it, const QString &what)
    {
        waitFor([&] { return it->isEnabled(); }, 20000, what + QStringLiteral(" enabled"));
        bringIntoView(it);
        waitFor([&] { return !coveredByOtherDialog(it); }, 5000, what + QStringLiteral(" uncovered"));
        const auto place = [it] { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };
        const auto opaque = [it] {
            qreal o = 1;
            for (const QQuickItem *p = it; p; p = p->parentItem())
                o *= p->opacity();
            return o;
        };
        QRectF before = place();
        waitFor([&] {
            rest(100);
            const QRectF now = place();
            const bool settled = now == before && opaque() == 1.0;
            before = now;
            return settled;
        }, 5000, what + QStringLiteral(" settled"));
        const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        if (!QRectF(QPointF(0, 0), m_window->size()).contains(c))
            fail(what + QStringLiteral(" is outside the window"));
        const QPointF global = m_window->mapToGlobal(c);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const bool press = type == QEvent::MouseButtonPress;
            QMouseEvent e(type, c, c, global, Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier,
                          QPointingDevice::primaryPointingDevice());
            QCoreApplication::sendEvent(m_window, &e);
            rest(20);
        }
    }
    void click(const QString &name) { click(waitItem(name), name); }
    void clickIn(const QString &dialogName, const QString &name, int limitMs = 30000)
    {
        QObject *d = waitDialog(dialogName, limitMs);
        QQuickItem *it = inTree(d, name);
        if (!it)
            fail(QStringLiteral("%1 is not in %2").arg(name, dialogName));
        click(it, dialogName + QLatin1Char('/') + name);
    }

    QQuickWindow *m_window;
    QString m_step = QStringLiteral("start");
};

void runAgent()
{
    static int tries = 0;
    QQuickWindow *window = nullptr;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (auto *q = qobject_cast<QQuickWindow *>(w); q && q->isExposed() && QQmlEngine::contextForObject(q))
            window = q;
    }
    if (!window) {
        if (++tries > 600) {
            say(QStringLiteral("failed no window within 60 s"));
            QCoreApplication::exit(3);
            return;
        }
        QTimer::singleShot(100, qApp, runAgent);
        return;
    }
    try {
        Agent(window).play();
        QJsonObject out{{QStringLiteral("peakRssKb"), zumbelo::bench::peakRssKb()},
                        {QStringLiteral("rssKb"), zumbelo::bench::rssKb()},
                        {QStringLiteral("smaps"), zumbelo::bench::smapsSummary()}};
        say(QStringLiteral("done ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        QCoreApplication::exit(0);
    } catch (const Failed &f) {
        say(QStringLiteral("failed ") + f.why);
        QCoreApplication::exit(3);
    }
}

void startAgent()
{
    if (qEnvironmentVariableIsEmpty("ZUMBELO_GAME_AGENT") || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QTimer::singleShot(0, qApp, runAgent);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startAgent)

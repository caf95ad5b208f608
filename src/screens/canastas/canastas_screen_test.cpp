// The baskets screen through the real window against the sandbox chain: the welcome notice,
// the balance row, the grid in its three colours, the status, confirmation, progress and
// message dialogs, the incubator stand-in with its eight values, page scrolling and the leave
// dialog, driven by keys, with the UI clock moved by hand. With ZUMBELO_SHOTS_DIR set, each
// view is also saved there as a PNG at 450x750 and 380x500.
#include "app/testing/app_fixture.h"
#include "screens/canastas/canastas_screen_state.h"
#include "game/testing/devchain_support.h"

#include <QJSValue>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using testing::AppFixture;

// Each test builds its own setup (sandbox profile, keyring, funded wallet, paid hash), pushes the
// QML screen with those values and then acts on it as a user would. press() focuses a control and
// sends a key. dialog(), closed() and pumpUntil() then wait on m_clock until the window, the
// screen state or the chain shows the result. The steps of a test build on one another: focus,
// open dialogs, chain entries and injected faults carry over to the next step, so their order
// matters. Both tests use m_clock and m_app, and each drops its fixture at the end.
class CanastasScreenTest : public QObject {
    Q_OBJECT
private slots:
    void throughTheWindow();
    void stuckEntryCancelledThroughTheWindow();

private:
    // Waits for a condition while the manual clock is moved on. realLimitMs bounds the wait in
    // real time, because the sandbox chain answers in real time whatever the UI clock says.
    bool pumpUntil(const std::function<bool()> &done, int realLimitMs = 60000, Millis step = 100ms)
    {
        return pump(m_clock, done, realLimitMs, step);
    }
    // Uses a 20ms step instead of pumpUntil's 100ms, so that a dialog on screen for only a second
    // of UI time is not stepped over. Callers check the result for null before using it.
    QObject *dialog(const QString &name) { return m_app->dialog(name, 20ms); }
    // Counts a dialog as closed both when it has left the object tree and when it is still there
    // but hidden, so the check does not depend on how the QML side disposes of it.
    bool closed(const QString &name)
    {
        return pumpUntil([&] {
            QObject *d = m_app->find(name);
            return !d || !d->property("visible").toBool();
        }, 30000, 20ms);
    }
    QQuickItem *in(QObject *root, const QString &name) { return AppFixture::inTree(root, name); }
    QQuickItem *tile(int n) { return in(m_app->top(), QStringLiteral("canasta%1").arg(n)); }
    QString tileText(int n, const char *label) { return in(tile(n), QLatin1String(label))->property("text").toString(); }
    // A rectangle's border is a grouped property, an object of its own, so the colour is read in
    // two steps. QColor::name() gives lower-case #rrggbb, which is why the expected colours are
    // written that way.
    QString tileBorder(int n)
    {
        return in(tile(n), QStringLiteral("tileFrame"))->property("border").value<QObject *>()->property("color").value<QColor>().name();
    }
    // The grid lies at the end of the page, so a picture of it needs the End key pressed first.
    // With atEnd that key press is handed over as a callback, otherwise an empty function is
    // passed.
    void shot(const QString &name, bool atEnd = false)
    {
        m_app->shot(QStringLiteral("canastas-") + name, atEnd ? std::function<void()>([this] { m_app->key(Qt::Key_End); })
                                                              : std::function<void()>());
    }
    // Works a control the way a keyboard user does. The Tab focus reason makes Qt Quick Controls
    // treat the focus as keyboard focus, and the active focus check makes sure the key reaches
    // this control and no other. QVERIFY returns from this helper only, so after a failed check
    // the calling test runs on, already marked as failed.
    void press(QQuickItem *control, Qt::Key key = Qt::Key_Return)
    {
        QVERIFY(control);
        QVERIFY(control->isEnabled());
        control->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(control->hasActiveFocus());
        m_app->key(key);
    }
    // Shows the page's end, where the grid is.
    void toGrid()
    {
        press(in(m_app->top(), QStringLiteral("canastasPage")), Qt::Key_End);
        // This wait runs the event loop in real time and does not move m_clock.
        QTest::qWait(100);
    }

    // Declared before m_app on purpose: members are destroyed in reverse order, so the clock
    // outlives the fixture that holds its address.
    ManualClock m_clock;
    std::unique_ptr<AppFixture> m_app;
};

void CanastasScreenTest::throughTheWindow()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    // The keyring service and the settings file belong to this test alone, so a notice ticked away
    // or a key stored by another run does not change what the screen shows.
    cfg->keyringService = uniqueService("canastas-screen");
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    // Must come before the fixture is built. The app then uses the same keyring service as this
    // test, which is how the stored welcome choice can be read back further down.
    AppConfig::setCurrent(*cfg);
    const store::Keyring keyring(cfg->keyringService);
    const wallet::WalletData w = *wallet::createWalletData();
    // The values given to the screen hold the address but no private key, so the key that signs
    // the entry has to be in the keyring beforehand.
    kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
    fund(w.publicAddress, kOneBnb);
    // Pays for nest 2, the same nest the screen is given as nido below. The screen shows this hash
    // as its hashPago and spends it on the entry into basket 3.
    const QString hash = pay(w, keyring, 2);
    // Basket 9 full (its draw waits: the devchain has no oracle), basket 8 with four players.
    fill(2, 9, 10);
    fill(2, 8, 4);
    // Starts without injected faults, so that the first reads of the screen reach the chain.
    clearFaults();

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    // Has to be set before the eval below, which looks up testValues by name and hands it to
    // Nav.push as the screen's initial properties. The keys are therefore the screen's property
    // names.
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("testValues"), QVariantMap{
        {QStringLiteral("rpcUrl"), rpcUrl()},
        {QStringLiteral("contractAddress"), contractAddress()},
        {QStringLiteral("contractAbi"), QString::fromUtf8(abiJson())},
        {QStringLiteral("walletAddress"), w.publicAddress},
        {QStringLiteral("nido"), 2},
        {QStringLiteral("userId"), w.userId},
        {QStringLiteral("userIdSignature"), w.userIdSignature},
        {QStringLiteral("hashPago"), hash},
        {QStringLiteral("chainId"), qint64(devchainChainId())},
    });
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Canastas/CanastasScreen.qml\"), testValues)"));
    // Depth 1 is the home screen and 2 the baskets; the incubator will make it 3. The rest of the
    // test tells by this number where it is.
    QCOMPARE(m_app->depth(), 2);
    QQuickItem *screen = m_app->top();
    QCOMPARE(screen->objectName(), QStringLiteral("canastasScreen"));
    QCOMPARE(screen->property("hashPago").toString(), hash);
    auto *state = screen->findChild<canastas::CanastasScreenState *>(QStringLiteral("canastasState"));
    QVERIFY(state);

    // The welcome notice: "No volver a mostrar" ticked from the keyboard, then "Entendido".
    QObject *notice = dialog(QStringLiteral("bienvenidaNotice"));
    QVERIFY(notice);
    // The balance arrives from the chain some time after the notice is up, so it is waited for
    // before its text is read.
    QVERIFY(pumpUntil([&] { return state->balance().has_value(); }));
    // The wallet got 1 BNB and has since paid for the nest plus gas, so a little over 0.9 is left.
    // Comparing only the start keeps the check independent of the exact gas used.
    QVERIFY(in(screen, QStringLiteral("balanceText"))->property("text").toString().startsWith(QStringLiteral("Balance: 0.9")));
    shot(QStringLiteral("bienvenida"));
    m_app->key(Qt::Key_Escape);
    // Gives a wrongly accepted Escape time to take effect. Without the wait the notice could still
    // be visible merely because its closing had not been processed.
    QTest::qWait(100);
    QVERIFY(notice->property("visible").toBool());   // only "Entendido" closes it
    press(in(notice, QStringLiteral("noVolverAMostrarCheck")), Qt::Key_Space);
    QVERIFY(state->noVolverAMostrar());
    press(in(notice, QStringLiteral("entendidoButton")));
    QVERIFY(closed(QStringLiteral("bienvenidaNotice")));
    // The choice is stored as the text "true", not as a boolean. The second test writes this same
    // entry itself to start without the notice.
    QCOMPARE(kread(keyring, QStringLiteral("noMostrarMensajeBienvenida")), std::optional<QString>(QStringLiteral("true")));

    // The grid before any tap: every tile green with 0/10.
    for (int n = 1; n <= 10; ++n) {
        // Baskets 8 and 9 already have players on the chain and still show 0/10: a tile gets its
        // real count only once it has been pressed.
        QCOMPARE(tileText(n, "tileCount"), QStringLiteral("0/10"));
        QCOMPARE(tileBorder(n), QStringLiteral("#4caf50"));
    }
    shot(QStringLiteral("pagina"));

    // The page scrolls from the keyboard.
    auto *flick = in(screen, QStringLiteral("canastasScroll"))->property("contentItem").value<QQuickItem *>();
    QVERIFY(flick);
    // press() leaves the focus on the page, so the bare Home and End keys that follow go to it as
    // well.
    press(in(screen, QStringLiteral("canastasPage")), Qt::Key_PageDown);
    QVERIFY(flick->property("contentY").toDouble() > 0);
    m_app->key(Qt::Key_Home);
    QCOMPARE(flick->property("contentY").toDouble(), 0.0);
    m_app->key(Qt::Key_End);
    QVERIFY(flick->property("contentY").toDouble() > 0);

    // Basket 9: the status dialog for a second, then the confirmation; Escape says no.
    press(tile(9));
    QObject *status = dialog(QStringLiteral("estadoCanastaDialog"));
    QVERIFY(status);
    QCOMPARE(in(status, QStringLiteral("progressText"))->property("text").toString(),
             QStringLiteral("Después de ver el estado, si vas a entrar espera unos 5 segundos para no saturar el Nodo."));
    // The status dialog must ignore Escape: it goes away by itself when the confirmation takes
    // over.
    m_app->key(Qt::Key_Escape);
    QVERIFY(status->property("visible").toBool());
    shot(QStringLiteral("estado"));
    QObject *confirm = dialog(QStringLiteral("confirmarCanastaDialog"));
    QVERIFY(confirm);
    QCOMPARE(confirm->property("title").toString(), QStringLiteral("Canasta 9"));
    QCOMPARE(in(confirm, QStringLiteral("confirmText"))->property("text").toString(),
             QStringLiteral("Participantes: 10/10\n¿Deseas entrar a esta canasta?\n\n⛽ Comisión máxima de red: 0.00090 BNB"));
    shot(QStringLiteral("confirmar"));
    m_app->key(Qt::Key_Escape);
    QVERIFY(closed(QStringLiteral("confirmarCanastaDialog")));
    // Declining has to end the attempt as well as close the dialog. Until entrando() is false the
    // screen is still busy with basket 9, and the press on basket 8 would come too early.
    QVERIFY(pumpUntil([&] { return !state->entrando(); }));
    // The count read for the confirmation stays on the tile although the entry was declined: 10 of
    // 10 players turns it red and "Finalizado".
    QCOMPARE(tileText(9, "tileCount"), QStringLiteral("10/10"));
    QCOMPARE(tileText(9, "tileState"), QStringLiteral("Finalizado"));
    QCOMPARE(tileBorder(9), QStringLiteral("#f44336"));

    // Basket 8: "Cancelar" from the keyboard; four players, orange.
    press(tile(8));
    confirm = dialog(QStringLiteral("confirmarCanastaDialog"));
    QVERIFY(confirm);
    press(in(confirm, QStringLiteral("cancelarEntradaButton")));
    QVERIFY(pumpUntil([&] { return !state->entrando(); }));
    QCOMPARE(tileText(8, "tileCount"), QStringLiteral("4/10"));
    QCOMPARE(tileText(8, "tileState"), QStringLiteral("Canasta"));
    QCOMPARE(tileBorder(8), QStringLiteral("#ff9800"));
    // Basket 7 has not been pressed, so it stays green. This shows that a press recolours its own
    // tile and not its neighbour.
    QCOMPARE(tileBorder(7), QStringLiteral("#4caf50"));
    toGrid();
    shot(QStringLiteral("grid"), true);

    // A connection failure: the lighter blue; Escape closes it.
    fault(kindFault(QStringLiteral("eth_call"), QStringLiteral("close")));
    press(tile(1));
    QObject *message = dialog(QStringLiteral("mensajeDialog"));
    QVERIFY(message);
    QCOMPARE(message->property("title").toString(), QStringLiteral("Problema de conexión:"));
    // The C++ constant may hold upper-case hex digits while QColor::name() gives lower case, hence
    // toLower().
    QCOMPARE(message->property("fill").value<QColor>().name(), canastas::CanastasScreenState::azulClaro().toLower());
    shot(QStringLiteral("mensaje-conexion"));
    m_app->key(Qt::Key_Escape);
    QVERIFY(closed(QStringLiteral("mensajeDialog")));
    // With the fault still on, the next press would end in the connection message again and not
    // reach the confirmation.
    clearFaults();

    // The full basket refuses the entry at the estimate: the generic row, in blue; "Aceptar".
    press(tile(9));
    confirm = dialog(QStringLiteral("confirmarCanastaDialog"));
    QVERIFY(confirm);
    press(in(confirm, QStringLiteral("entrarButton")));
    message = dialog(QStringLiteral("mensajeDialog"));
    QVERIFY(message);
    QCOMPARE(message->property("title").toString(), QStringLiteral("Error en la operación"));
    QCOMPARE(message->property("fill").value<QColor>().name(), canastas::CanastasScreenState::azul().toLower());
    shot(QStringLiteral("mensaje-error"));
    press(in(message, QStringLiteral("aceptarButton")));
    QVERIFY(closed(QStringLiteral("mensajeDialog")));

    // A real entry into basket 3: progress dialog, then the incubator stand-in.
    press(tile(3));
    confirm = dialog(QStringLiteral("confirmarCanastaDialog"));
    QVERIFY(confirm);
    press(in(confirm, QStringLiteral("entrarButton")));
    QObject *progress = dialog(QStringLiteral("procesandoEntradaDialog"));
    QVERIFY(progress);
    QCOMPARE(in(progress, QStringLiteral("progressText"))->property("text").toString(),
             QStringLiteral("La transacción está siendo enviada a la Blockchain. No cierres la aplicación."));
    m_app->key(Qt::Key_Escape);
    QVERIFY(progress->property("visible").toBool());
    shot(QStringLiteral("procesando"));
    // Depth 3 comes only after the entry has gone through on the chain, so this wait gets 90
    // seconds of real time instead of the default 60.
    QVERIFY(pumpUntil([&] { return m_app->depth() == 3; }, 90000));
    QVERIFY(closed(QStringLiteral("procesandoEntradaDialog")));
    QQuickItem *incubadora = m_app->top();
    QCOMPARE(incubadora->objectName(), QStringLiteral("incubadoraScreen"));
    QCOMPARE(incubadora->property("nido").toInt(), 2);
    QCOMPARE(incubadora->property("canasta").toInt(), 3);
    // The number the contract gave this wallet (the shared chain's basket may hold earlier tests' players).
    const auto numero = view(QStringLiteral("numeroDeJugador"),
                             {chain::AbiValue::address(*chain::parseAddress(w.publicAddress)),
                              chain::AbiValue::number(2), chain::AbiValue::number(3)});
    QVERIFY(!numero.isEmpty() && numero.first().toNumber() >= 1);
    // The screen must show the number the contract assigned. A fixed 1 would fail whenever basket
    // 3 already had players: with two in it, this wallet is number 3.
    QCOMPARE(incubadora->property("numeroJugador").toInt(), int(numero.first().toNumber()));
    // The block depends on how far the shared chain has run, so only its presence is checked here.
    // Its value is compared when the basket is opened a second time.
    QVERIFY(incubadora->property("bloqueEntrada").toInt() > 0);
    QCOMPARE(incubadora->property("walletAddress").toString(), w.publicAddress);
    QCOMPARE(incubadora->property("contractAddress").toString(), contractAddress());
    QCOMPARE(incubadora->property("rpcUrl").toString(), rpcUrl());
    QCOMPARE(incubadora->property("contractAbi").toString(), QString::fromUtf8(abiJson()));
    QCOMPARE(in(incubadora, QStringLiteral("nidoCanastaTitulo"))->property("text").toString(),
             QStringLiteral("Nido 2 - Canasta 3"));
    shot(QStringLiteral("incubadora"));

    // Back to the baskets (the incubator only leaves for a fresh nest screen: the test pops
    // it), then the leave dialog.
    m_app->eval(QStringLiteral("Nav.pop()"));
    QVERIFY(pumpUntil([&] { return m_app->depth() == 2; }));

    // Basket 3 again: the wallet is in it, so the press opens that same draw, with the entry's
    // values read back from the contract's records of the wallet's entries.
    const qint64 bloqueEntrada = incubadora->property("bloqueEntrada").toLongLong();
    const qint64 ronda = incubadora->property("ronda").toLongLong();
    QVERIFY(bloqueEntrada > 0);
    // The third value returned by estadoCanasta for nest 2, basket 3 is the round, and the
    // incubator must have been opened for that one.
    QCOMPARE(ronda, qint64(view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(2), chain::AbiValue::number(3)})
                               .at(2)
                               .toNumber()));
    press(tile(3));
    QVERIFY(pumpUntil([&] { return m_app->depth() == 3; }, 90000));
    // The message dialog used earlier may be gone or merely hidden, and both are fine. A visible
    // one would mean that the press was taken as a new entry and refused.
    QVERIFY(!m_app->find(QStringLiteral("mensajeDialog")) || !m_app->find(QStringLiteral("mensajeDialog"))->property("visible").toBool());
    incubadora = m_app->top();
    QCOMPARE(incubadora->objectName(), QStringLiteral("incubadoraScreen"));
    QCOMPARE(incubadora->property("canasta").toInt(), 3);
    // The same number, block and round as the first time show that the press reopened the existing
    // entry and did not send another.
    QCOMPARE(incubadora->property("numeroJugador").toInt(), int(numero.first().toNumber()));
    QCOMPARE(incubadora->property("bloqueEntrada").toLongLong(), bloqueEntrada);
    QCOMPARE(incubadora->property("ronda").toLongLong(), ronda);
    // On this way in the address arrives in lower case, whereas after the entry itself it was
    // passed on just as the screen had received it.
    QCOMPARE(incubadora->property("walletAddress").toString(), w.publicAddress.toLower());
    QCOMPARE(incubadora->property("chainId").toULongLong(), devchainChainId());
    // The number text is filled in after the screen is already on top, so it is polled, and the
    // item itself may not be there yet.
    QVERIFY(pumpUntil([&] {
        QQuickItem *n = in(m_app->top(), QStringLiteral("miNumeroTexto"));
        return n && n->property("text").toString() == QString::number(int(numero.first().toNumber()));
    }));
    shot(QStringLiteral("incubadora-otra-vez"));
    m_app->eval(QStringLiteral("Nav.pop()"));
    QVERIFY(pumpUntil([&] { return m_app->depth() == 2; }));
    // Nav.back() asks the screen first and so brings up the leave dialog, while the Nav.pop() used
    // above takes a screen off without asking.
    m_app->eval(QStringLiteral("Nav.back()"));
    QObject *leave = dialog(QStringLiteral("salirDialog"));
    QVERIFY(leave);
    QCOMPARE(leave->property("text").toString(),
             QStringLiteral("Recuerda que puedes usar tu Hash más tarde si no eliminas la App ni tu billetera actual.\n\n"));
    shot(QStringLiteral("salir"));
    m_app->key(Qt::Key_Escape);
    QVERIFY(closed(QStringLiteral("salirDialog")));
    QCOMPARE(m_app->depth(), 2);
    // Alt+Left must take the same guarded way as Nav.back(). Escape and the reject button both
    // keep the depth at 2; only the accept button leaves.
    m_app->key(Qt::Key_Left, Qt::AltModifier);
    leave = dialog(QStringLiteral("salirDialog"));
    QVERIFY(leave);
    press(in(leave, QStringLiteral("rejectButton")));
    QVERIFY(closed(QStringLiteral("salirDialog")));
    QCOMPARE(m_app->depth(), 2);
    m_app->eval(QStringLiteral("Nav.back()"));
    leave = dialog(QStringLiteral("salirDialog"));
    press(in(leave, QStringLiteral("acceptButton")));
    QVERIFY(pumpUntil([&] { return m_app->depth() == 1; }));
    // Takes the window down while the temporary folder and the keyring of this test still exist,
    // instead of leaving it to the next test or the destructor.
    m_app.reset();
}

// An entry the endpoint swallowed: after its wait the screen offers "Entrada pendiente" with
// its three buttons; "Cancelar entrada" asks for the confirmation with the fee line, and the
// cancellation takes the entry's nonce (the hash stays unused).
void CanastasScreenTest::stuckEntryCancelledThroughTheWindow()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    cfg->keyringService = uniqueService("canastas-stuck");
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(*cfg);
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("noMostrarMensajeBienvenida"), QStringLiteral("true"));
    const wallet::WalletData w = *wallet::createWalletData();
    kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
    fund(w.publicAddress, kOneBnb);
    const QString hash = pay(w, keyring, 1);
    // The chain is shared and keeps its players between tests, so the basket is looked up and not
    // fixed. A full one would refuse the entry before anything was sent.
    const int canasta = freeBasket(1);
    clearFaults();

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("testValues"), QVariantMap{
        {QStringLiteral("rpcUrl"), rpcUrl()},
        {QStringLiteral("contractAddress"), contractAddress()},
        {QStringLiteral("contractAbi"), QString::fromUtf8(abiJson())},
        {QStringLiteral("walletAddress"), w.publicAddress},
        {QStringLiteral("nido"), 1},
        {QStringLiteral("userId"), w.userId},
        {QStringLiteral("userIdSignature"), w.userIdSignature},
        {QStringLiteral("hashPago"), hash},
        {QStringLiteral("chainId"), qint64(devchainChainId())},
    });
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Canastas/CanastasScreen.qml\"), testValues)"));
    auto *state = m_app->top()->findChild<canastas::CanastasScreenState *>(QStringLiteral("canastasState"));
    QVERIFY(state);
    // The credentials and the stored welcome choice are read after the screen opens. Pressing a
    // tile earlier could meet the notice or an entry without its key.
    QVERIFY(pumpUntil([&] { return state->hasCredentials() && !state->mostrarMensajeBienvenida(); }));

    // Priced at half the chain's price, and swallowed (its look sends the same bytes: swallowed too).
    fault({{"method", "eth_gasPrice"}, {"kind", "result"}, {"value", chain::toQuantity(chain::u256(500'000'000ULL))}});
    // The answer has the shape of a transaction hash, 0x and 64 hex digits, so the send looks
    // successful. Nothing reaches the chain, so no receipt will come and the wait has to run out.
    fault({{"method", "eth_sendRawTransaction"}, {"kind", "result"}, {"value", QStringLiteral("0x") + QString(64, u'9')}});
    toGrid();
    press(tile(canasta));
    QObject *confirm = dialog(QStringLiteral("confirmarCanastaDialog"));
    QVERIFY(confirm);
    press(in(confirm, QStringLiteral("entrarButton")));
    // The screen's whole waiting time must pass before the offer appears, hence the larger 500ms
    // step and the longer real limit.
    QVERIFY(pumpUntil([&] {
        QObject *d = m_app->find(QStringLiteral("entradaPendienteDialog"));
        return d && d->property("visible").toBool();
    }, 120000, 500ms));
    // Must happen before the cancellation is confirmed: it is sent with eth_sendRawTransaction too
    // and would be swallowed like the entry.
    clearFaults();
    QObject *pending = dialog(QStringLiteral("entradaPendienteDialog"));
    QVERIFY(pending);
    QCOMPARE(pending->property("title").toString(), QStringLiteral("Entrada en proceso"));
    QVERIFY(pending->property("text").toString().endsWith(game::replacementOfferText()));
    for (const char *b : {"esperarEntradaButton", "acelerarEntradaButton", "cancelarEntradaPendienteButton"})
        QVERIFY(in(pending, QLatin1String(b))->isEnabled());
    shot(QStringLiteral("entrada-pendiente"));
    press(in(pending, QStringLiteral("cancelarEntradaPendienteButton")));

    QObject *replace = dialog(QStringLiteral("confirmarReemplazoDialog"));
    QVERIFY(replace);
    QCOMPARE(replace->property("title").toString(), QStringLiteral("Cancelar entrada"));
    QVERIFY2(replace->property("text").toString().endsWith(QStringLiteral("⛽ Comisión máxima de red: 0.00002 BNB")),
             qPrintable(replace->property("text").toString()));
    shot(QStringLiteral("cancelar-entrada"));
    press(in(replace, QStringLiteral("acceptButton")));
    // The bar only reports that the cancellation was sent. Whether it was mined is checked next,
    // on the chain itself.
    QVERIFY(pumpUntil([&] {
        QObject *bar = m_app->find(QStringLiteral("messageBarText"));
        return bar && bar->property("text").toString().startsWith(QStringLiteral("⏳ Cancelación enviada"));
    }));
    // The payment used nonce 0 and the cancellation takes nonce 1, the one meant for the entry. A
    // count of 2 at the latest block therefore means that the cancellation is mined and the entry
    // can no longer be.
    QVERIFY(pumpUntil([&] {
        return anvil(QStringLiteral("eth_getTransactionCount"), {w.publicAddress, QStringLiteral("latest")}).toString()
            == QStringLiteral("0x2");
    }));
    // The contract has not marked the payment hash as used, so the payment is still good for
    // another entry.
    QVERIFY(!view(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*chain::fromHex(hash))}).first().toBool());
    m_app.reset();
}

// The class with Q_OBJECT lives in this .cpp file, so its moc output has to be included below for
// the program to link.
QTEST_MAIN(CanastasScreenTest)
#include "canastas_screen_test.moc"

// The nest buttons through the real window: options, confirmation, progress and success
// dialogs, the enter-hash dialog and the baskets screen they open, driven by keys and clicks
// against the sandbox chain, with the UI clock moved by hand. With ZUMBELO_SHOTS_DIR set, each
// dialog is also saved there as a PNG at 450x750 and 380x500.
#include "app/testing/app_fixture.h"
#include "screens/nido/nido_screen_state.h"
#include "store/keyring.h"
#include "wallet/wallet_data.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace std::chrono_literals;
using testing::AppFixture;

namespace {

// Reads the sandbox descriptor named by ZUMBELO_DEVCHAIN afresh on each call. A file that can't be
// opened ends the process through qFatal, since QVERIFY expands to a bare return that a function
// with a result can't hold. Text that is not a JSON object gives an empty object, so the lookups
// by key then give empty strings.
QJsonObject devchain()
{
    QFile f(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no devchain descriptor");
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Posts one JSON-RPC call straight to the node's own address and spins the event loop until the
// reply finishes, so a caller can rely on the order of its calls. Only a wait beyond 20 s is
// fatal; the reply's status and body are not read.
void anvil(const QString &method, const QJsonArray &params)
{
    static QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(devchain().value(QStringLiteral("anvilUrl")).toString()));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        qFatal("anvil timed out");
    // The static manager lives until the process exits and would keep the reply as its child until
    // then, so each one is released here.
    reply->deleteLater();
}

// One of the HTTPS front's own sandbox_* calls (faults).
void front(const QString &method, const QJsonArray &params = {})
{
    static QNetworkAccessManager nam;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the system's authorities for this request, so the front's HTTPS
    // certificate must chain to one in the descriptor's file.
    ssl.setCaCertificates(QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString()));
    QNetworkRequest req(QUrl(devchain().value(QStringLiteral("rpcUrl")).toString()));
    req.setSslConfiguration(ssl);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // error() is looked at only once the reply has finished, because a timeout already settles the
    // condition. It covers network and HTTP failures; a JSON-RPC error inside a successful HTTP
    // answer would not be noticed.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000) || reply->error() != QNetworkReply::NoError)
        qFatal("front call failed");
    reply->deleteLater();
}

// Turns the keyring's callback write into a blocking one. The callback stores into the local `out`
// by reference, which holds because the function leaves only after the reply has come; on a
// timeout qFatal ends the process, so a late reply can't write to a dead variable.
void kwrite(const store::Keyring &k, const QString &key, const QString &value)
{
    std::optional<store::Keyring::Reply> out;
    k.write(key, value, [&](const store::Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000) || !out->ok())
        qFatal("keyring write failed");
}

} // namespace

class NidoPaymentScreenTest : public QObject {
    Q_OBJECT
private slots:
    void payThroughTheDialogs();
    void stuckPaymentCancelledThroughTheDialogs();

private:
    // The helpers from here on forward to the current AppFixture, so they may be used only between
    // the make_unique and the reset of m_app in each test.
    bool pumpUntil(const std::function<bool()> &done, int realLimitMs = 60000)
    {
        return m_app->pumpUntil(done, realLimitMs);
    }
    QObject *dialog(const QString &name) { return m_app->dialog(name); }
    QQuickItem *in(QObject *root, const QString &name) { return AppFixture::inTree(root, name); }
    void shot(const QString &name) { m_app->shot(name); }
    // Focuses `button` and presses it with Enter, as from the keyboard.
    void press(QQuickItem *button)
    {
        // These checks return from press() alone: a failure is recorded against the test, but by
        // default the caller goes on to its next statement.
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        button->forceActiveFocus(Qt::TabFocusReason);
        // The key goes to whichever item holds active focus, so without this check Enter could
        // land on another control and the failure would show up only much later.
        QVERIFY(button->hasActiveFocus());
        m_app->key(Qt::Key_Return);
    }

    // One test object serves both slots, so the clock keeps its time from the first to the second.
    // It is declared before m_app because members are destroyed in reverse order, and the fixture
    // holds a pointer to it.
    ManualClock m_clock;
    std::unique_ptr<AppFixture> m_app;
};

void NidoPaymentScreenTest::payThroughTheDialogs()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    // The process id keeps the keyring entries of two runs apart, and the prefix differs from the
    // other test's, so neither finds the other's wallet or payments.
    cfg->keyringService = QStringLiteral("zumbelo-payment-screen-%1").arg(QCoreApplication::applicationPid());
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    // Set before the window is built, so that the app starts with the same keyring service that
    // the test fills below.
    AppConfig::setCurrent(*cfg);
    const auto record = wallet::createWalletData();
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("mnemonic"), record->mnemonic);
    kwrite(keyring, QStringLiteral("privateKey"), record->privateKey);
    kwrite(keyring, QStringLiteral("publicAddress"), record->publicAddress);
    kwrite(keyring, QStringLiteral("userId"), record->userId);
    kwrite(keyring, QStringLiteral("userIdSignature"), record->userIdSignature);
    // 0xde0b6b3a7640000 is 10^18 wei, that is 1 BNB: enough for the 0.010 BNB entry and its fee of
    // at most 0.00030 BNB. The wallet has just been created and holds nothing before this.
    anvil(QStringLiteral("anvil_setBalance"), {record->publicAddress, QStringLiteral("0xde0b6b3a7640000")});

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    auto *state = m_app->window->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(state);
    // All three must hold before a nest is pressed: the page has loaded, the wallet has come from
    // the keyring, and there is a client to reach the chain with.
    QVERIFY(pumpUntil([&] { return !state->isLoading() && state->walletLoaded() && state->hasChainClient(); }));

    // The page scrolls from the keyboard.
    QQuickItem *nidoScreen = m_app->top();
    auto *flick = nidoScreen->property("scrollFlickable").value<QQuickItem *>();
    QVERIFY(flick);
    // Keys are delivered to the item with active focus, so the screen takes it before the
    // scrolling keys are sent.
    nidoScreen->forceActiveFocus();
    m_app->key(Qt::Key_End);
    QVERIFY(flick->property("contentY").toDouble() > 500);
    m_app->key(Qt::Key_PageUp);
    const double afterPageUp = flick->property("contentY").toDouble();
    // One page up from the end must not reach the top. This shows that the key moves by a page and
    // does not act like Home, which is checked next.
    QVERIFY(afterPageUp > 0);
    m_app->key(Qt::Key_Home);
    QCOMPARE(flick->property("contentY").toDouble(), 0.0);
    m_app->key(Qt::Key_PageDown);
    QVERIFY(flick->property("contentY").toDouble() > 0);

    // The secrets shown behind "Ver" hide themselves once another screen covers this one.
    state->setShowMnemonic(true);
    // Both secrets are switched on here and looked at again only after the payment, when the
    // baskets screen has been pushed over this one.
    state->setShowPrivateKey(true);

    // The nest: the check finds nothing, the options say so.
    press(in(m_app->top(), QStringLiteral("nidoButton1")));
    QObject *options = dialog(QStringLiteral("opcionesNidoDialog"));
    QVERIFY(options);
    QCOMPARE(in(options, QStringLiteral("dialogTitle"))->property("text").toString(), QStringLiteral("Opciones de Entrada"));
    QVERIFY(in(options, QStringLiteral("opcionesText"))->property("text").toString().contains(
        QStringLiteral("Selecciona una opción para continuar.")));
    for (const char *b : {"cancelarOpcionesButton", "entrarConHashButton", "pagarOpcionButton"})
        QVERIFY(in(options, QLatin1String(b))->isEnabled());
    shot(QStringLiteral("opciones"));
    press(in(options, QStringLiteral("pagarOpcionButton")));

    QObject *confirm = dialog(QStringLiteral("confirmarPagoDialog"));
    QVERIFY(confirm);
    QCOMPARE(confirm->property("title").toString(), QStringLiteral("Confirmar Pago"));
    // The whole text is compared, so a change in wording, in the price's three decimals (0.010) or
    // in the fee's five (0.00030) fails here.
    QCOMPARE(confirm->property("text").toString(),
             QStringLiteral("🔑 Paga 0.010 BNB para entrar a Nido Cripto 1\n\n❗️ Tu billetera paga monto y gas siempre; "
                            "excepto cuando se elige el ganador.\n⚠️ Blockchain es IRREVERSIBLE\n\n⚠️ No hay reclamos de "
                            "ningún tipo.\n\n⛽ Comisión máxima de red: 0.00030 BNB"));
    shot(QStringLiteral("confirmar-pago"));
    press(in(confirm, QStringLiteral("acceptButton")));

    // The progress dialog: Escape does not close it.
    QPointer<QObject> progress = dialog(QStringLiteral("progresoDialog"));
    QVERIFY(progress);
    QVERIFY(progress->property("text").toString().startsWith(QStringLiteral("⏳ Procesando pago en el contrato...")));
    m_app->key(Qt::Key_Escape);
    QVERIFY(progress->property("visible").toBool());
    shot(QStringLiteral("pago-en-proceso"));

    QObject *success = dialog(QStringLiteral("pagoConfirmadoDialog"));
    QVERIFY(success);
    // The success dialog may appear while the progress one is still closing. `progress` is a
    // QPointer, which turns null when its object is destroyed, so the wait accepts a dialog that
    // is gone as well as one that is merely hidden.
    QVERIFY(pumpUntil([&] { return !progress || !progress->property("visible").toBool(); }, 5000));
    const QStringList ledger = game::ledgerHashes(state->paymentHashes(), 1);
    // The wallet is new, so the payment just made must be the only hash listed for nest 1. A
    // second one would mean that it was paid or recorded twice.
    QCOMPARE(ledger.size(), 1);
    const QString hash = ledger.first();
    // The dialog shows the first six characters and the last four: a hash that starts with 0x12ab
    // and ends in 89ef reads "0x12ab...89ef".
    QCOMPARE(in(success, QStringLiteral("hashCorto"))->property("text").toString(),
             hash.left(6) + QStringLiteral("...") + hash.right(4));
    m_app->key(Qt::Key_Escape);
    // Proving that nothing happens needs some time: the event loop runs for 100 ms so that a close
    // set off by Escape would have shown by the next check.
    QTest::qWait(100);
    QVERIFY(success->property("visible").toBool());   // not dismissible
    shot(QStringLiteral("pago-confirmado"));
    press(in(success, QStringLiteral("copiarContinuarButton")));
    // The nest screen sits at depth 2 of the navigation stack, so depth 3 means that the baskets
    // screen has been pushed on top of it.
    QVERIFY(pumpUntil([&] { return m_app->depth() == 3; }));
    QVERIFY(pumpUntil([&] { return !state->showMnemonic() && !state->showPrivateKey(); }, 2000));
    // The clipboard must hold the full hash, not the shortened form that the dialog displays.
    QCOMPARE(QGuiApplication::clipboard()->text(), hash);
    QQuickItem *canastas = m_app->top();
    QCOMPARE(canastas->objectName(), QStringLiteral("canastasScreen"));
    // The baskets screen receives what it works with as properties: the hash, the nest it paid
    // for, the wallet's address and the chain.
    QCOMPARE(canastas->property("hashPago").toString(), hash);
    QCOMPARE(canastas->property("nido").toInt(), 1);
    QCOMPARE(canastas->property("walletAddress").toString(), record->publicAddress);
    QCOMPARE(canastas->property("chainId").toInt(), AppConfig::kSandboxChainId);
    shot(QStringLiteral("canastas-provisional"));

    // Back on the nest screen, the same nest offers that hash.
    m_app->eval(QStringLiteral("Nav.pop()"));
    // `state` stays usable after the pop, because its screen remained on the stack below the
    // baskets one.
    QVERIFY(pumpUntil([&] { return m_app->depth() == 2; }));
    press(in(m_app->top(), QStringLiteral("nidoButton1")));
    options = dialog(QStringLiteral("opcionesNidoDialog"));
    QVERIFY(options);
    // The hash was paid but never entered in a basket, so the same check that found nothing before
    // now reports it, and the hash dialog opens with it already filled in.
    QVERIFY(in(options, QStringLiteral("opcionesText"))->property("text").toString().contains(
        QStringLiteral("Hemos detectado un Hash no usado")));
    press(in(options, QStringLiteral("entrarConHashButton")));
    QObject *enter = dialog(QStringLiteral("ingresarHashDialog"));
    QVERIFY(enter);
    QQuickItem *field = in(enter, QStringLiteral("hashField"));
    QCOMPARE(field->property("text").toString(), hash);
    shot(QStringLiteral("ingresar-hash"));
    // A wrong text keeps the dialog open; Enter in the field presses "Entrar".
    field->setProperty("text", QStringLiteral("0x1234"));
    field->forceActiveFocus();
    m_app->key(Qt::Key_Return);
    QTest::qWait(100);
    QVERIFY(enter->property("visible").toBool());
    QCOMPARE(m_app->depth(), 2);
    // The spaces imitate a careless paste. The baskets screen must still receive exactly `hash`,
    // so they have to be dropped on the way.
    field->setProperty("text", QStringLiteral(" ") + hash + QStringLiteral(" "));
    press(in(enter, QStringLiteral("entrarHashButton")));
    QVERIFY(pumpUntil([&] { return m_app->depth() == 3; }));
    QCOMPARE(m_app->top()->property("hashPago").toString(), hash);
    // Closes the app while `dir` still exists. As a member, m_app would otherwise outlive this
    // function, and the settings file's directory is removed when it returns.
    m_app.reset();
}

// A payment the endpoint swallowed: the next press on its nest opens "Pago pendiente"; "Cancelar
// pago" asks its confirmation with the fee line, and once the cancellation is mined the nest
// offers a new payment.
void NidoPaymentScreenTest::stuckPaymentCancelledThroughTheDialogs()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    cfg->keyringService = QStringLiteral("zumbelo-stuck-payment-%1").arg(QCoreApplication::applicationPid());
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(*cfg);
    const auto record = wallet::createWalletData();
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("mnemonic"), record->mnemonic);
    kwrite(keyring, QStringLiteral("privateKey"), record->privateKey);
    kwrite(keyring, QStringLiteral("publicAddress"), record->publicAddress);
    kwrite(keyring, QStringLiteral("userId"), record->userId);
    kwrite(keyring, QStringLiteral("userIdSignature"), record->userIdSignature);
    anvil(QStringLiteral("anvil_setBalance"), {record->publicAddress, QStringLiteral("0xde0b6b3a7640000")});

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    auto *state = m_app->window->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(state);
    QVERIFY(pumpUntil([&] { return !state->isLoading() && state->walletLoaded() && state->hasChainClient(); }));

    // Paid at half the chain's price, and swallowed by the endpoint.
    const QJsonObject swallow{{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")},
                              {QStringLiteral("kind"), QStringLiteral("result")},
                              {QStringLiteral("value"), QStringLiteral("0x") + QString(64, u'8')}};
    // 0x1dcd6500 is 500,000,000 wei, or 0.5 gwei, against the chain's 1 gwei. The fault must be in
    // place before the payment is confirmed, since its fee is worked out from this answer.
    front(QStringLiteral("sandbox_fault"), {QJsonObject{{QStringLiteral("method"), QStringLiteral("eth_gasPrice")},
                                                        {QStringLiteral("kind"), QStringLiteral("result")},
                                                        {QStringLiteral("value"), QStringLiteral("0x1dcd6500")}}});
    // The faked answer is "0x" and 64 digits, the shape of a transaction hash, so the app takes
    // the payment as sent although the node never receives it.
    front(QStringLiteral("sandbox_fault"), {swallow});
    press(in(m_app->top(), QStringLiteral("nidoButton3")));
    QObject *options = dialog(QStringLiteral("opcionesNidoDialog"));
    QVERIFY(options);
    press(in(options, QStringLiteral("pagarOpcionButton")));
    QObject *confirm = dialog(QStringLiteral("confirmarPagoDialog"));
    QVERIFY(confirm);
    press(in(confirm, QStringLiteral("acceptButton")));
    // The bar's text item may not exist yet, hence the null test. The limit is above the default
    // 60 s because the app first has to give up waiting for a receipt that can't come.
    QVERIFY(pumpUntil([&] {
        QObject *bar = m_app->find(QStringLiteral("messageBarText"));
        return bar && bar->property("text").toString().contains(QStringLiteral("No vuelvas a pagar"));
    }, 90000));
    // Removes both faults, so the cancellation is priced from the chain's real gas price and can
    // reach the node.
    front(QStringLiteral("sandbox_clearFaults"));

    // The press: its look sends the same bytes again, swallowed once more.
    QJsonObject once = swallow;
    once.insert(QStringLiteral("times"), 1);
    // Limited to one use: it catches the resend set off by the next press, which would otherwise
    // get the payment mined, and is spent by the time the cancellation is sent.
    front(QStringLiteral("sandbox_fault"), {once});
    press(in(m_app->top(), QStringLiteral("nidoButton3")));
    QObject *pending = dialog(QStringLiteral("pagoPendienteDialog"));
    QVERIFY(pending);
    QCOMPARE(in(pending, QStringLiteral("dialogTitle"))->property("text").toString(), QStringLiteral("Pago pendiente"));
    QVERIFY(in(pending, QStringLiteral("pagoPendienteText"))->property("text").toString().contains(
        QStringLiteral("Nido Cripto 3 todavía se está confirmando")));
    for (const char *b : {"esperarPagoButton", "acelerarPagoButton", "cancelarPagoButton"})
        QVERIFY(in(pending, QLatin1String(b))->isEnabled());
    shot(QStringLiteral("pago-pendiente"));
    press(in(pending, QStringLiteral("cancelarPagoButton")));

    QObject *replace = dialog(QStringLiteral("confirmarReemplazoDialog"));
    QVERIFY(replace);
    QCOMPARE(replace->property("title").toString(), QStringLiteral("Cancelar pago"));
    // For scale, at 1 gwei 0.00002 BNB buys about 20,000 gas, while the 0.00030 BNB of an ordinary
    // payment buys 300,000.
    QVERIFY2(replace->property("text").toString().endsWith(QStringLiteral("⛽ Comisión máxima de red: 0.00002 BNB")),
             qPrintable(replace->property("text").toString()));
    shot(QStringLiteral("cancelar-pago"));
    press(in(replace, QStringLiteral("acceptButton")));
    // The bar can still be showing an earlier message, so the wait is for the text itself and not
    // just for the bar to exist.
    QVERIFY(pumpUntil([&] {
        QObject *bar = m_app->find(QStringLiteral("messageBarText"));
        return bar && bar->property("text").toString().startsWith(QStringLiteral("⏳ Cancelación enviada"));
    }));

    // Mined: the nest offers a new payment.
    press(in(m_app->top(), QStringLiteral("nidoButton3")));
    options = dialog(QStringLiteral("opcionesNidoDialog"));
    QVERIFY(options);
    // The plain text, without the notice of an unused hash, shows that the cancelled payment is
    // neither pending any more nor offered as an entry.
    QVERIFY(in(options, QStringLiteral("opcionesText"))->property("text").toString().contains(
        QStringLiteral("Selecciona una opción para continuar.")));
    m_app.reset();
}

// Creates the application object that the window and the clipboard need, then runs the private
// slots in the order they are declared.
QTEST_MAIN(NidoPaymentScreenTest)
#include "nido_payment_screen_test.moc"

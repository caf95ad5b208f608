// The "Mis sorteos" page in the real window, on the sandbox chain: a wallet with a draw another
// player won and one still running shows both rows newest first, "Seguir sorteo" on the running
// one only (which opens the incubator for it), no explorer link in the sandbox; a wallet
// without draws says so. Then, the chain's clock moved past the refund delays (last, as it
// stalls the running basket): with the wallet loaded by the nest screen, the running row offers
// "Reembolsar canasta" and the ledger's unused hash its refund; the basket's refund, confirmed,
// leaves the row refunded and its button gone. With ZUMBELO_SHOTS_DIR set, the pages are saved.

#include "app/testing/app_fixture.h"
#include "game/testing/devchain_support.h"
#include "screens/sorteos/sorteos_screen_state.h"
#include "session/session.h"

#include <QJsonDocument>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using zumbelo::testing::AppFixture;

namespace {

// Asks the contract which number the wallet holds in that basket. The address must parse, because
// the optional is dereferenced unchecked.
int numberOf(const QString &wallet, int nido, int canasta)
{
    return int(view(QStringLiteral("numeroDeJugador"),
                    {chain::AbiValue::address(*chain::parseAddress(wallet)), chain::AbiValue::number(nido),
                     chain::AbiValue::number(canasta)})
                   .first()
                   .toNumber());
}

// Turns a string into a quoted, escaped JavaScript literal. A JSON document needs an array or
// object at its top, so the string travels in a one-element array and the brackets are cut off:
// a"b becomes ["a\"b"], then "a\"b". The contract's ABI is full of quotes and would break the
// evaluated expression without this.
QString jsString(const QString &s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// The tests share one wallet and two baskets, prepared once in initTestCase. Each test builds its
// own AppFixture, but the chain, the keyring and the current AppConfig carry over from one to the
// next.
class SorteosScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAndSeguir();
    void noDraws();
    // Qt Test runs the slots in the order declared here, so this one has to stay at the end:
    // rowsAndSeguir needs the running basket before its delay has passed.
    void refundButtons();

private:
    void open(AppFixture &app, const QString &wallet);

    QTemporaryDir m_dir;
    wallet::WalletData m_w;
    // Basket (c) and the wallet's number in it (n): the drawn pair is in nest 2, the running pair
    // in nest 1.
    int m_cDrawn = 0, m_nDrawn = 0, m_cRunning = 0, m_nRunning = 0;
};

// Builds the chain state the tests read. The nest 2 entry is made before the nest 1 entry, and
// that order is what later puts the running draw in row 0 and the finished one in row 1.
void SorteosScreenTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    prepareToolkit();
    AppConfig cfg = *AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    // A keyring service and a settings file of its own keep this run apart from other tests and
    // from a real installation.
    cfg.keyringService = uniqueService("sorteos-ui");
    cfg.settingsFile = m_dir.filePath(QStringLiteral("app.conf"));
    AppConfig::setCurrent(cfg);
    const store::Keyring keyring(cfg.keyringService);
    m_w = *wallet::createWalletData();
    kwrite(keyring, QStringLiteral("privateKey"), m_w.privateKey);
    fund(m_w.publicAddress, kOneBnb);
    const QString h1 = pay(m_w, keyring, 2);
    m_cDrawn = freeBasket(2);
    QVERIFY(enterDirectly(m_w, h1, 2, m_cDrawn));
    m_nDrawn = numberOf(m_w.publicAddress, 2, m_cDrawn);
    fill(2, m_cDrawn, 10);
    // The winner must be someone else: number 10 wins unless the wallet itself holds 10, and then
    // number 1 does. The basket is filled to ten first so that either number has a player.
    draw(2, m_cDrawn, m_nDrawn == 10 ? 1 : 10);
    const QString h2 = pay(m_w, keyring, 1);
    m_cRunning = freshBasket(1);
    QVERIFY(enterDirectly(m_w, h2, 1, m_cRunning));
    m_nRunning = numberOf(m_w.publicAddress, 1, m_cRunning);
}

void SorteosScreenTest::open(AppFixture &app, const QString &wallet)
{
    // The six strings go in through a single arg() call, so a percent sign inside one value is not
    // taken for the placeholder of another. The chain id is left for a second call as %7, unquoted
    // because it is a number.
    app.eval(QStringLiteral("Nav.push(\"qrc:/Zumbelo/Sorteos/SorteosScreen.qml\", {rpcUrl: %1, contractAddress: %2, "
                            "contractAbi: %3, walletAddress: %4, chainId: %7, precios: {\"1\": %5, \"2\": %6}})")
                 .arg(jsString(rpcUrl()), jsString(contractAddress()), jsString(QString::fromUtf8(abiJson())), jsString(wallet),
                      jsString(chain::toDecimal(nestPrice(1))), jsString(chain::toDecimal(nestPrice(2))))
                 .arg(devchainChainId()));
    // A failed QVERIFY returns from this helper only, not from the test that called it, which is
    // why callers check app.top() again before using it.
    QVERIFY(app.pumpUntil([&] { return app.top() && app.top()->objectName() == QStringLiteral("sorteosScreen"); }, 10000));
}

void SorteosScreenTest::rowsAndSeguir()
{
    AppFixture app;
    QVERIFY(app.ready);
    open(app, m_w.publicAddress);
    QVERIFY(app.top());
    // Waits for the second row, not the first, so the checks below do not run on a half-built
    // list. The rows come from chain reads, hence the long limit.
    QVERIFY(app.pumpUntil([&] { return AppFixture::inTree(app.top(), QStringLiteral("sorteoFila1")); }, 120000));
    QQuickItem *top = app.top();
    // Gives an empty string for an item that is missing or hidden as well as for one without text,
    // so an isEmpty() check passes in all three cases.
    const auto textOf = [&](const QString &name) {
        QQuickItem *it = AppFixture::inTree(top, name);
        return it && it->isVisible() ? it->property("text").toString() : QString();
    };
    QCOMPARE(textOf(QStringLiteral("sorteoTitulo0")), QStringLiteral("Nido 1 · Canasta %1 · Nº %2").arg(m_cRunning).arg(m_nRunning));
    QCOMPARE(textOf(QStringLiteral("sorteoTitulo1")), QStringLiteral("Nido 2 · Canasta %1 · Nº %2").arg(m_cDrawn).arg(m_nDrawn));
    QVERIFY(!AppFixture::inTree(top, QStringLiteral("sorteoFila2")));
    QVERIFY(!textOf(QStringLiteral("sorteoFecha0")).isEmpty());
    QVERIFY(textOf(QStringLiteral("sorteoEstado1")).contains(QString::number(m_nDrawn == 10 ? 1 : 10)));
    QVERIFY(textOf(QStringLiteral("sorteosAviso")).isEmpty());
    QVERIFY(AppFixture::inTree(top, QStringLiteral("seguirButton0"))->isVisible());
    QVERIFY(!AppFixture::inTree(top, QStringLiteral("seguirButton1"))->isVisible());
    for (const char *name : {"explorerButton0", "explorerButton1"})
        QVERIFY(!AppFixture::inTree(top, QString::fromLatin1(name))->isVisible());
    app.shot(QStringLiteral("mis-sorteos"));

    app.click(AppFixture::inTree(top, QStringLiteral("seguirButton0")));
    QVERIFY(app.pumpUntil([&] { return app.top() && app.top()->objectName() == QStringLiteral("incubadoraScreen"); }, 20000));
    // The incubator is pushed on top of the draws page, which stays in the stack beneath it: a
    // replaced page would leave the depth at 2.
    QCOMPARE(app.depth(), 3);
    QCOMPARE(AppFixture::inTree(app.top(), QStringLiteral("nidoCanastaTitulo"))->property("text").toString(),
             QStringLiteral("Nido 1 - Canasta %1").arg(m_cRunning));
}

void SorteosScreenTest::noDraws()
{
    AppFixture app;
    QVERIFY(app.ready);
    // A wallet created here has never paid or entered, so the chain has nothing to list for it.
    open(app, wallet::createWalletData()->publicAddress);
    QVERIFY(app.top());
    QQuickItem *aviso = AppFixture::inTree(app.top(), QStringLiteral("sorteosAviso"));
    QVERIFY(aviso);
    // The notice also carries a text while the search is running, so waiting for any text would
    // end too early. The word looked for belongs to the final answer, and only then does the
    // missing row prove something.
    QVERIFY(app.pumpUntil([&] { return aviso->property("text").toString().contains(QStringLiteral("Todavía")); }, 60000));
    QVERIFY(!AppFixture::inTree(app.top(), QStringLiteral("sorteoFila0")));
    app.shot(QStringLiteral("mis-sorteos-vacio"));
}

void SorteosScreenTest::refundButtons()
{
    // The keyring held only the private key until now. The nest screen loads a whole wallet
    // record, so the remaining fields are added before the app starts.
    const store::Keyring keyring(AppConfig::current().keyringService);
    kwrite(keyring, QStringLiteral("mnemonic"), m_w.mnemonic);
    kwrite(keyring, QStringLiteral("publicAddress"), m_w.publicAddress);
    kwrite(keyring, QStringLiteral("userId"), m_w.userId);
    kwrite(keyring, QStringLiteral("userIdSignature"), m_w.userIdSignature);
    // Paid for nest 3 and never used to enter a basket. Lower case, to match the form in which the
    // page returns the hash further down.
    const QString unused = pay(m_w, keyring, 3).toLower();
    const auto plazo = [](const char *name) { return qint64(view(QString::fromLatin1(name), {}).first().toNumber()); };
    // The larger delay plus a minute passes both at once: with delays of 100 and 300 seconds the
    // clock would move 360.
    anvil(QStringLiteral("evm_increaseTime"), {std::max(plazo("PLAZO_CANASTA"), plazo("PLAZO_HASH")) + 60});
    // The new time reaches the contract's views only with a new block, so one is mined.
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});

    AppFixture app;
    QVERIFY(app.ready);
    app.eval(QStringLiteral("Nav.push(\"qrc:/Zumbelo/Nido/NidoScreen.qml\")"));
    auto &session = session::Session::shared([] { return &Clock::system(); });
    // The draws page needs both the loaded wallet and a connected client to offer refunds, so it
    // is opened only once the session has the two.
    QVERIFY(app.pumpUntil([&] { return session.wallet().walletLoaded() && session.endpoints().client(); }, 60000));
    open(app, m_w.publicAddress);
    QQuickItem *top = app.top();
    auto *state = top->findChild<sorteos::SorteosScreenState *>(QStringLiteral("sorteosState"));
    QVERIFY(state);
    const auto shown = [&](const QString &name) {
        QQuickItem *it = AppFixture::inTree(top, name);
        return it && it->isVisible();
    };
    // Checking cargando alone could pass before the read has begun, and checking the rows alone
    // could pass before it has ended.
    QVERIFY(app.pumpUntil([&] { return !state->filas().isEmpty() && !state->cargando(); }, 120000));
    QVERIFY(shown(QStringLiteral("reembolsarCanastaButton0")));
    QVERIFY(!shown(QStringLiteral("reembolsarCanastaButton1")));   // the finished draw
    QVERIFY(shown(QStringLiteral("hashReembolsable0")));
    QCOMPARE(state->hashesReembolsables().first().toMap().value("hash").toString(), unused);
    app.shot(QStringLiteral("mis-sorteos-reembolsos"));

    app.click(AppFixture::inTree(top, QStringLiteral("reembolsarCanastaButton0")));
    QObject *confirm = app.dialog(QStringLiteral("confirmarSalidaDialog"));
    QVERIFY(confirm);
    QVERIFY(confirm->property("text").toString().contains(QStringLiteral("⛽ Comisión máxima de red")));
    app.shot(QStringLiteral("mis-sorteos-reembolso-confirmar"));
    // Emits the button's signal directly instead of sending a mouse click at its position.
    QMetaObject::invokeMethod(AppFixture::inTree(confirm, QStringLiteral("acceptButton")), "clicked");
    // The end of the transaction is not enough: the row changes only when the page has read the
    // chain again, so the new state is awaited too.
    QVERIFY(app.pumpUntil([&] {
        return !state->salidaOcupada() && !state->cargando()
            && state->filas().first().toMap().value("estado").toString() == QLatin1String("pagoPendiente");
    }, 120000));
    QVERIFY(!shown(QStringLiteral("reembolsarCanastaButton0")));
    QVERIFY(!shown(QStringLiteral("seguirButton0")));
    app.shot(QStringLiteral("mis-sorteos-reembolsado"));
}

QTEST_MAIN(SorteosScreenTest)
#include "sorteos_screen_test.moc"

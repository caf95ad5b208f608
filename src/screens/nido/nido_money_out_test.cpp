// Money out through the real window, against the sandbox chain: a wallet credited by the
// contract (it refused its refund when another player refunded their stalled basket) sees
// "Retirar" with the amount on the nest screen, confirms with the fee line, and the credit comes
// to its own address; the amount goes and the balance is read again. With ZUMBELO_SHOTS_DIR set,
// the row and the confirmation are saved there at 450x750 and 380x500.
#include "app/testing/app_fixture.h"
#include "game/exits.h"
#include "game/testing/devchain_support.h"
#include "screens/nido/nido_screen_state.h"
#include "game/nido_logic.h"
#include "session/earlier_contracts.h"
#include "session/money_out.h"

#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using chain::AbiValue;
using chain::u256;
using testing::AppFixture;

namespace {

u256 pendiente(const QString &a)
{
    return view(QStringLiteral("pagosPendientes"), {AbiValue::address(*chain::parseAddress(a))}).first().toNumber();
}

u256 minedNonce(const QString &a)
{
    return *chain::parseQuantity(call(QStringLiteral("eth_getTransactionCount"), {a, QStringLiteral("latest")}).toString());
}

// `caller` refunds basket `canasta` of nest `nido` through the exit flow; true when mined.
bool refundBasket(const wallet::WalletData &caller, const store::Keyring &keyring, int nido, int canasta)
{
    ManualClock clock;
    auto *client = game::makeChainClient(rpcUrl(), &clock, 10s, nullptr);
    game::ExitSetup s;
    s.client = client;
    s.abiJson = abiJson();
    s.contractAddress = contractAddress();
    s.walletAddress = caller.publicAddress;
    s.keyring = keyring;
    s.journal = std::make_shared<game::TxJournal>(keyring);
    s.chainId = devchainChainId();
    s.clock = &clock;
    s.receiptPoll = 500ms;
    auto *run = new game::ExitRun(s);
    std::optional<game::ExitOutcome> out;
    const auto r = game::ExitRequest::basketRefund(nido, canasta);
    auto body = [&]() -> QCoro::Task<> {
        const auto q = co_await run->quote(r);
        if (!q) {
            out = game::ExitOutcome{};
            co_return;
        }
        out = co_await run->send(r, *q);
    };
    auto task = body();
    if (!pump(clock, [&] { return out.has_value(); }))
        qFatal("refund did not end");
    delete run;
    client->close();
    client->deleteLater();
    return out->kind == game::ExitOutcome::Kind::Done;
}

// A credit for `me` (one entry of nest 1): both of us in a basket left below ten for a week;
// while our wallet refuses coin, the other player refunds the basket, so our entry is credited
// instead of paid. Returns the basket (0 when something failed).
int creditBy(const wallet::WalletData &me, const store::Keyring &keyring)
{
    const auto other = *wallet::createWalletData();
    const store::Keyring otherKeyring(uniqueService("money-out-other"));
    kwrite(otherKeyring, QStringLiteral("privateKey"), other.privateKey);
    fund(other.publicAddress, kOneBnb);
    const int canasta = freshBasket(1);
    if (!enterDirectly(me, pay(me, keyring, 1), 1, canasta) || !enterDirectly(other, pay(other, otherKeyring, 1), 1, canasta))
        return 0;
    anvil(QStringLiteral("evm_increaseTime"), {7 * 24 * 3600 + 60});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    anvil(QStringLiteral("anvil_setCode"), {me.publicAddress, QStringLiteral("0x5f5ffd")});
    const bool refunded = refundBasket(other, otherKeyring, 1, canasta);
    anvil(QStringLiteral("anvil_setCode"), {me.publicAddress, QStringLiteral("0x")});
    return refunded ? canasta : 0;
}

} // namespace

class NidoMoneyOutTest : public QObject {
    Q_OBJECT
private slots:
    void withdrawFromTheNestScreen();
    void earlierContractKeepsItsExits();

private:
    ManualClock m_clock;
    std::unique_ptr<AppFixture> m_app;
};

void NidoMoneyOutTest::withdrawFromTheNestScreen()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    cfg->keyringService = uniqueService("money-out-screen");
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(*cfg);
    const auto me = *wallet::createWalletData();
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("mnemonic"), me.mnemonic);
    kwrite(keyring, QStringLiteral("privateKey"), me.privateKey);
    kwrite(keyring, QStringLiteral("publicAddress"), me.publicAddress);
    kwrite(keyring, QStringLiteral("userId"), me.userId);
    kwrite(keyring, QStringLiteral("userIdSignature"), me.userIdSignature);
    fund(me.publicAddress, kOneBnb);

    const int canasta = creditBy(me, keyring);
    QVERIFY(canasta > 0);
    const u256 credit = pendiente(me.publicAddress);
    QCOMPARE(credit, nestPrice(1));

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    auto *state = m_app->window->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(state);
    auto *money = qobject_cast<session::MoneyOut *>(state->moneyOutObject());
    QVERIFY(money);
    QVERIFY(m_app->pumpUntil([&] { return state->walletLoaded() && money->hayPendiente(); }));
    QQuickItem *screen = m_app->top();
    QQuickItem *row = AppFixture::inTree(screen, QStringLiteral("pendienteRow"));
    QVERIFY(row && row->isVisible());
    QCOMPARE(AppFixture::inTree(screen, QStringLiteral("pendienteText"))->property("text").toString(),
             QStringLiteral("💰 Pendiente: 0.01 BNB"));
    m_app->shot(QStringLiteral("retirar-pendiente"));
    QVERIFY(m_app->pumpUntil([&] { return state->balance().has_value(); }));
    const double before = *state->balance();
    const u256 nonce = minedNonce(me.publicAddress);

    // Cancelling sends nothing.
    QQuickItem *button = AppFixture::inTree(screen, QStringLiteral("retirarButton"));
    QVERIFY(button && button->isEnabled());
    QMetaObject::invokeMethod(button, "clicked");
    QObject *confirm = m_app->dialog(QStringLiteral("confirmarSalidaDialog"));
    QVERIFY(confirm);
    QCOMPARE(confirm->property("title").toString(), QStringLiteral("💸 Retirar pagos pendientes"));
    const QString text = confirm->property("text").toString();
    QVERIFY2(text.startsWith(QStringLiteral("¿Retirar 0.01 BNB pendientes a tu billetera?\n\n⛽ Comisión máxima de red: ")),
             qPrintable(text));
    m_app->shot(QStringLiteral("retirar-confirmar"));
    QMetaObject::invokeMethod(AppFixture::inTree(confirm, QStringLiteral("rejectButton")), "clicked");
    QVERIFY(m_app->pumpUntil([&] { return !money->ocupado(); }));
    QCOMPARE(minedNonce(me.publicAddress), nonce);
    QCOMPARE(pendiente(me.publicAddress), credit);

    // Accepted: one transaction, the credit at our address, the row gone, the balance read again.
    QMetaObject::invokeMethod(button, "clicked");
    confirm = m_app->dialog(QStringLiteral("confirmarSalidaDialog"));
    QVERIFY(confirm);
    QMetaObject::invokeMethod(AppFixture::inTree(confirm, QStringLiteral("acceptButton")), "clicked");
    QVERIFY(m_app->pumpUntil([&] { return !money->ocupado() && !money->hayPendiente(); }, 90000));
    QCOMPARE(pendiente(me.publicAddress), u256(0));
    QCOMPARE(minedNonce(me.publicAddress), nonce + 1);
    QVERIFY(!row->isVisible());
    QVERIFY(m_app->pumpUntil([&] { return state->balance() && *state->balance() > before + 0.009; }));
    m_app->shot(QStringLiteral("retirado"));

    // Which refund is open, by the chain's own time: a fresh hash waits a week, then opens; the
    // basket refunded above is no longer ours to refund.
    const auto windowOf = [&](auto task) {
        std::optional<std::optional<game::ExitWindow>> out;
        auto body = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
        auto running = body();
        if (!m_app->pumpUntil([&] { return out.has_value(); }))
            qFatal("window read did not end");
        return *out;
    };
    const QString hash = pay(me, keyring, 1);
    const auto waiting = windowOf(money->hashWindow(hash));
    QVERIFY(waiting);
    QCOMPARE(int(waiting->state), int(game::ExitWindow::State::Waiting));
    const quint64 pagadoEn = quint64(view(QStringLiteral("estadoHash"), {AbiValue::fixedBytes(*chain::fromHex(hash))})[0].toNumber());
    QCOMPARE(waiting->opensAt, pagadoEn + 7 * 24 * 3600);
    anvil(QStringLiteral("evm_increaseTime"), {7 * 24 * 3600});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    const auto open = windowOf(money->hashWindow(hash));
    QVERIFY(open);
    QCOMPARE(int(open->state), int(game::ExitWindow::State::Open));
    const auto basket = windowOf(money->basketWindow(1, canasta));
    QVERIFY(basket);
    QCOMPARE(int(basket->state), int(game::ExitWindow::State::None));
}

// The sandbox's contract named as an earlier one (the current one elsewhere): the wallet's
// credit, its unused hash and its entry in a round that never ended stay there, listed on the
// nest screen with their exits; each goes out through that contract, confirmed with its fee line.
void NidoMoneyOutTest::earlierContractKeepsItsExits()
{
    prepareToolkit();
    m_app.reset();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    const QString earlier = contractAddress().toLower();
    cfg->keyringService = uniqueService("money-out-earlier");
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    cfg->contractAddress = QStringLiteral("0x00000000000000000000000000000000000c0de5");
    cfg->previousContracts = {earlier};
    AppConfig::setCurrent(*cfg);
    const auto me = *wallet::createWalletData();
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("mnemonic"), me.mnemonic);
    kwrite(keyring, QStringLiteral("privateKey"), me.privateKey);
    kwrite(keyring, QStringLiteral("publicAddress"), me.publicAddress);
    kwrite(keyring, QStringLiteral("userId"), me.userId);
    kwrite(keyring, QStringLiteral("userIdSignature"), me.userIdSignature);
    fund(me.publicAddress, kOneBnb);
    QVERIFY(creditBy(me, keyring) > 0);
    const QString hash = pay(me, keyring, 1);
    const int alone = freshBasket(2);
    QVERIFY(enterDirectly(me, pay(me, keyring, 2), 2, alone));

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    m_app->eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    auto *state = m_app->window->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(state);
    auto *model = qobject_cast<session::EarlierContracts *>(state->earlierContractsObject());
    QVERIFY(model);
    QCOMPARE(model->contratos(), QStringList{earlier});
    const auto rows = [&] { return model->salidas(); };
    const auto row = [&](int i, const char *key) { return rows().value(i).toMap().value(QString::fromLatin1(key)); };

    // The credit can go now; the hash waits for its week; the basket's round is too recent.
    QVERIFY(m_app->pumpUntil([&] { return state->walletLoaded() && rows().size() == 2 && !model->ocupado(); }));
    const QString shortEarlier = nido::shortText(earlier);
    QCOMPARE(row(0, "tipo").toString(), QStringLiteral("retirar"));
    QCOMPARE(row(0, "texto").toString(), QStringLiteral("💰 %1: 0.01 BNB pendientes").arg(shortEarlier));
    QVERIFY(row(0, "abierta").toBool());
    QCOMPARE(row(1, "tipo").toString(), QStringLiteral("hash"));
    QVERIFY2(row(1, "texto").toString().startsWith(QStringLiteral("🔑 %1: pago sin usar, Nido 1 · %2…").arg(shortEarlier, hash.left(10))),
             qPrintable(row(1, "texto").toString()));
    QVERIFY(row(1, "texto").toString().contains(QStringLiteral("(reembolsable desde el ")));
    QVERIFY(!row(1, "abierta").toBool());
    QQuickItem *screen = m_app->top();
    QVERIFY(AppFixture::inTree(screen, QStringLiteral("contratosAnteriores"))->isVisible());
    QVERIFY(!AppFixture::inTree(screen, QStringLiteral("salidaAnteriorButton1"))->isVisible());
    m_app->shot(QStringLiteral("contratos-anteriores"));

    // A week later all three are open.
    anvil(QStringLiteral("evm_increaseTime"), {7 * 24 * 3600 + 60});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    model->actualizar();
    QVERIFY(m_app->pumpUntil([&] { return rows().size() == 3 && row(1, "abierta").toBool() && !model->ocupado(); }));
    QCOMPARE(row(2, "tipo").toString(), QStringLiteral("canasta"));
    QCOMPARE(row(2, "texto").toString(), QStringLiteral("🧺 %1: Nido 2 · Canasta %2, ronda sin terminar").arg(shortEarlier).arg(alone));

    // Each exit in turn, from its button, through the earlier contract: one transaction each.
    const auto leave = [&](const QString &tipo, const QString &title) {
        int index = -1;
        for (int i = 0; i < rows().size(); ++i) {
            if (row(i, "tipo").toString() == tipo)
                index = i;
        }
        QVERIFY(index >= 0);
        const u256 nonce = minedNonce(me.publicAddress);
        QQuickItem *button = AppFixture::inTree(screen, QStringLiteral("salidaAnteriorButton%1").arg(index));
        QVERIFY(button && button->isVisible() && button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
        QObject *confirm = m_app->dialog(QStringLiteral("confirmarSalidaDialog"));
        QVERIFY(confirm);
        QCOMPARE(confirm->property("title").toString(), title);
        QVERIFY(confirm->property("text").toString().contains(QStringLiteral("⛽ Comisión máxima de red: ")));
        QMetaObject::invokeMethod(AppFixture::inTree(confirm, QStringLiteral("acceptButton")), "clicked");
        QVERIFY(m_app->pumpUntil([&] {
            if (model->ocupado())
                return false;
            for (int i = 0; i < rows().size(); ++i) {
                if (row(i, "tipo").toString() == tipo)
                    return false;
            }
            return true;
        }, 90000));
        QCOMPARE(minedNonce(me.publicAddress), nonce + 1);
    };
    leave(QStringLiteral("hash"), QStringLiteral("💸 Reembolsar Hash"));
    QVERIFY(view(QStringLiteral("estadoHash"), {AbiValue::fixedBytes(*chain::fromHex(hash))})[1].toBool());
    // The void basket credits its entry: the credit's row shows the sum, and goes in one withdrawal.
    leave(QStringLiteral("canasta"), QStringLiteral("💸 Reembolsar canasta"));
    QCOMPARE(view(QStringLiteral("estadoCanasta"), {AbiValue::number(2), AbiValue::number(alone)})[0].toNumber(), u256(0));
    QCOMPARE(pendiente(me.publicAddress), nestPrice(1) + nestPrice(2));
    QVERIFY(m_app->pumpUntil([&] { return rows().size() == 1 && row(0, "texto").toString().contains(QStringLiteral(": 0.03 BNB")); }));
    leave(QStringLiteral("retirar"), QStringLiteral("💸 Retirar pagos pendientes"));
    QCOMPARE(pendiente(me.publicAddress), u256(0));
    QVERIFY2(rows().isEmpty(), qPrintable(row(0, "texto").toString()));
    QVERIFY(!AppFixture::inTree(screen, QStringLiteral("contratosAnteriores"))->isVisible());
}

QTEST_MAIN(NidoMoneyOutTest)
#include "nido_money_out_test.moc"

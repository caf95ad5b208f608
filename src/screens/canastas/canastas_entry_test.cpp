// The baskets screen's state end to end: the opening (key, welcome flag, balance), the basket
// entry against the sandbox chain behind its HTTPS front (real reverts, faults injected at the
// front), the gas rules, the receipt and number waits, and the two faults the entry guards
// against. The test session's real keyring; waits on a manual clock moved while the network
// answers.
#include "screens/canastas/canastas_screen_state.h"
#include "game/testing/devchain_support.h"

#include "chain/amount.h"
#include "game/balance_watch.h"
#include "store/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using canastas::CanastasScreenState;

namespace {

const chain::u256 kGwei = chain::u256(1'000'000'000ULL);
const QString kAzul = CanastasScreenState::azul();
const QString kAzulClaro = CanastasScreenState::azulClaro();

// How one tap ended, as the screen would show it.
struct End {
    QString title, message, color;      // a message dialog
    bool pending = false;               // the message is the unconfirmed entry's (wait, speed up, cancel)
    QVariantMap incubadora;             // the incubator's values
    QStringList confirmations;          // "title|text" of each confirmation asked
    bool statusOpened = false, progressOpened = false;
    bool progressClosedFirst = true;    // closed before the dialog or the incubator came
    qint64 elapsedMs = 0;               // on the screen's clock
};

struct Screen {
    QString service = uniqueService("canastas");
    store::Keyring keyring{service};
    ManualClock clock;
    wallet::WalletData w = *wallet::createWalletData();
    std::unique_ptr<CanastasScreenState> state;
    bool answer = true;                 // the confirmation's answer
    std::function<void()> atConfirmation;

    explicit Screen(bool storeKey = true)
    {
        if (storeKey)
            kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
    }
    // Opens the screen as the nest screen would, with `hash` for nest `nido`.
    void open(int nido, const QString &hash, const QString &signature = {})
    {
        CanastasScreenState::Options o;
        o.keyringService = service;
        o.clock = &clock;
        o.rpcTimeout = 5000ms;
        state = std::make_unique<CanastasScreenState>(o);
        state->setProperty("rpcUrl", rpcUrl());
        state->setProperty("contractAddress", contractAddress());
        state->setProperty("contractAbi", QString::fromUtf8(abiJson()));
        state->setProperty("walletAddress", w.publicAddress);
        state->setProperty("nido", nido);
        state->setProperty("userId", w.userId);
        state->setProperty("userIdSignature", signature.isEmpty() ? w.userIdSignature : signature);
        state->setProperty("hashPago", hash);
        state->setProperty("chainId", qulonglong(devchainChainId()));
        QObject::connect(state.get(), &CanastasScreenState::confirmar, state.get(),
                         [this](int, const QString &, const QString &) {
                             if (atConfirmation)
                                 atConfirmation();
                             QMetaObject::invokeMethod(state.get(), [this] { state->responderConfirmacion(answer); },
                                                       Qt::QueuedConnection);
                         });
        state->start();
        QVERIFY(pump(clock, [&] { return state->hasCredentials() || !kread(keyring, QStringLiteral("privateKey")); },
                     20000, 0ms));
    }
    End tap(int canasta, Millis step = 250ms, int realLimitMs = 120000)
    {
        End e;
        QSignalSpy dialog(state.get(), &CanastasScreenState::dialogo);
        QSignalSpy incubadora(state.get(), &CanastasScreenState::abrirIncubadora);
        QSignalSpy confirm(state.get(), &CanastasScreenState::confirmar);
        QSignalSpy pendiente(state.get(), &CanastasScreenState::entradaPendiente);
        auto c1 = QObject::connect(state.get(), &CanastasScreenState::dialogsChanged, state.get(), [&] {
            e.statusOpened |= state->statusVisible();
            e.progressOpened |= state->progressVisible();
        });
        auto c2 = QObject::connect(state.get(), &CanastasScreenState::dialogo, state.get(),
                                   [&] { e.progressClosedFirst &= !state->progressVisible() && !state->statusVisible(); });
        auto c3 = QObject::connect(state.get(), &CanastasScreenState::abrirIncubadora, state.get(),
                                   [&] { e.progressClosedFirst &= !state->progressVisible() && !state->statusVisible(); });
        const qint64 t0 = clock.nowMs();
        state->_entrarCanasta(canasta);
        if (!pump(clock, [&] { return !state->entrando(); }, realLimitMs, step))
            qFatal("the entry did not end");
        e.elapsedMs = clock.nowMs() - t0;
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
        for (const auto &args : confirm)
            e.confirmations.append(args.at(1).toString() + QLatin1Char('|') + args.at(2).toString());
        if (!dialog.isEmpty()) {
            e.title = dialog.first().at(0).toString();
            e.message = dialog.first().at(1).toString();
            e.color = dialog.first().at(2).toString();
        }
        if (!pendiente.isEmpty()) {
            // Drawn in the entry's blue, as its other messages.
            e.pending = true;
            e.title = pendiente.first().at(1).toString();
            e.message = pendiente.first().at(2).toString();
            e.color = CanastasScreenState::azul();
        }
        if (!incubadora.isEmpty())
            e.incubadora = incubadora.first().at(0).toMap();
        return e;
    }
    QString payFor(int nido)
    {
        fund(w.publicAddress, kOneBnb);
        return pay(w, keyring, nido);
    }
};

// The entry transaction of `wallet` in block `block`, as the node has it.
QJsonObject entryTransaction(quint64 block, const QString &wallet)
{
    const QJsonObject b = call(QStringLiteral("eth_getBlockByNumber"), {chain::toQuantity(block), true}).toObject();
    for (const QJsonValue &tx : b.value(QStringLiteral("transactions")).toArray()) {
        if (tx.toObject().value(QStringLiteral("from")).toString().toLower() == wallet)
            return tx.toObject();
    }
    return {};
}

bool spent(const QString &hash)
{
    return view(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*chain::fromHex(hash))}).first().toBool();
}

} // namespace

class CanastasEntryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearFaults(); }
    void cleanup() { clearFaults(); }

    void entersAndHandsOverTheEightValues();
    void contractRefusals_data();
    void contractRefusals();
    void gasLimitRule_data();
    void gasLimitRule();
    void gasLimitOnTheChain_data();
    void gasLimitOnTheChain();
    void gasCostAgainstTheBalance_data();
    void gasCostAgainstTheBalance();
    void receiptAndNumber_data();
    void receiptAndNumber();
    void endpointFailures_data();
    void endpointFailures();
    void tapsDuringARunAreIgnored();
    void missingKeyEndsInTheGenericError();
    void invalidHashIsRefusedBeforeSending();
    void welcomeNotice_data();
    void welcomeNotice();
    void balanceAtOpenAndEveryMinute();
    void closedDuringTheRunShowsNothing_data();
    void closedDuringTheRunShowsNothing();
    void stuckEntryReplaced_data();
    void stuckEntryReplaced();

private:
    AppConfig m_sandbox;
};

void CanastasEntryTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    m_sandbox = *cfg;
    AppConfig::setCurrent(m_sandbox);
}

void CanastasEntryTest::entersAndHandsOverTheEightValues()
{
    Screen s;
    const QString hash = s.payFor(3);
    s.open(3, hash);
    QCOMPARE(s.state->jugadoresPorCanasta(1), std::nullopt);
    const int before = view(QStringLiteral("jugadoresEnCanasta"), {chain::AbiValue::number(3), chain::AbiValue::number(1)})
                           .first().toNumber().convert_to<int>();

    const End e = s.tap(1);
    QVERIFY2(e.title.isEmpty(), qPrintable(e.title + QStringLiteral(": ") + e.message));
    QCOMPARE(e.confirmations,
             QStringList{QStringLiteral("Canasta 1|Participantes: %1/10\n¿Deseas entrar a esta canasta?\n\n⛽ Comisión "
                                        "máxima de red: 0.00090 BNB").arg(before)});
    QVERIFY(e.statusOpened);
    QVERIFY(e.progressOpened);
    QVERIFY(e.progressClosedFirst);
    QVERIFY(!s.state->progressVisible() && !s.state->statusVisible());
    // The status second, the 5 s pause: at least 6 s on the screen's clock.
    QVERIFY(e.elapsedMs >= 6000);
    QCOMPARE(s.state->jugadoresPorCanasta(1), std::optional<int>(before));

    const QVariantMap v = e.incubadora;
    QCOMPARE(v.size(), 10);
    // The chain, for the incubator's explorer links.
    QCOMPARE(v.value(QStringLiteral("chainId")).toInt(), s.state->property("chainId").toInt());
    // The entry's round, from the contract's records, so that the incubator reads this round's draw.
    QCOMPARE(v.value(QStringLiteral("ronda")).toLongLong(),
             view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(3), chain::AbiValue::number(1)})[2]
                 .toNumber()
                 .convert_to<qint64>());
    QCOMPARE(v.value(QStringLiteral("rpcUrl")).toString(), rpcUrl());
    QCOMPARE(v.value(QStringLiteral("contractAddress")).toString(), contractAddress());
    QCOMPARE(v.value(QStringLiteral("contractAbi")).toString(), QString::fromUtf8(abiJson()));
    QCOMPARE(v.value(QStringLiteral("nido")).toInt(), 3);
    QCOMPARE(v.value(QStringLiteral("canasta")).toInt(), 1);
    QCOMPARE(v.value(QStringLiteral("walletAddress")).toString(), s.w.publicAddress);
    const auto number = view(QStringLiteral("numeroDeJugador"),
                             {chain::AbiValue::address(*chain::parseAddress(s.w.publicAddress)), chain::AbiValue::number(3),
                              chain::AbiValue::number(1)});
    QCOMPARE(v.value(QStringLiteral("numeroJugador")).toLongLong(), number.first().toNumber().convert_to<qint64>());
    QCOMPARE(v.value(QStringLiteral("numeroJugador")).toLongLong(), before + 1);
    // The receipt's block holds the wallet's transaction to the contract.
    const QJsonObject tx = entryTransaction(v.value(QStringLiteral("bloqueEntrada")).toULongLong(), s.w.publicAddress);
    QCOMPARE(tx.value(QStringLiteral("to")).toString().toLower(), contractAddress());
    QVERIFY(spent(hash));

    // Tapping the same basket again: the player is in its list, so the same draw opens again,
    // from the wallet's own entry log; nothing is asked or sent.
    const End again = s.tap(1);
    QVERIFY(again.title.isEmpty());
    for (const char *key : {"nido", "canasta", "numeroJugador", "bloqueEntrada", "contractAddress"})
        QCOMPARE(again.incubadora.value(QLatin1String(key)).toString(), v.value(QLatin1String(key)).toString());
    QCOMPARE(again.incubadora.value(QStringLiteral("walletAddress")).toString(), s.w.publicAddress.toLower());
    QVERIFY(again.confirmations.isEmpty() && !again.progressOpened);
    QCOMPARE(s.state->jugadoresPorCanasta(1), std::optional<int>(before));
}

// Each refusal comes from the contract itself, at the estimate, before any progress dialog.
void CanastasEntryTest::contractRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("hash ya utilizado") << "spent" << "Hash ya utilizado"
                                       << "⚠️ Este Hash ya fue utilizado.\n\nRegresa al Nido para obtener un Hash "
                                          "disponible y realiza una nueva entrada.";
    QTest::newRow("hash no corresponde al nido") << "otherNest" << "Hash incorrecto"
                                                 << "⚠️ Este Hash no corresponde a este Nido.\n\nRegresa al Nido y "
                                                    "utiliza el Hash correspondiente.";
    QTest::newRow("hash no pertenece al remitente") << "otherWallet" << "Hash no válido"
                                                    << "⚠️ Este Hash no pertenece a esta billetera.";
    QTest::newRow("firma no validada") << "otherSignature" << "Firma no válida"
                                       << "⚠️ La firma de tu billetera no pudo ser validada por el contrato.";
}

void CanastasEntryTest::contractRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, title);
    QFETCH(QString, message);
    Screen s;
    QString hash, signature;
    if (situation == QLatin1String("spent")) {
        hash = s.payFor(3);
        QVERIFY(enterDirectly(s.w, hash, 3, 2));
    } else if (situation == QLatin1String("otherNest")) {
        hash = s.payFor(1);
    } else if (situation == QLatin1String("otherWallet")) {
        Screen other;
        hash = other.payFor(3);
        fund(s.w.publicAddress, kOneBnb);
    } else {
        hash = s.payFor(3);
        signature = wallet::createWalletData()->userIdSignature;   // another key's
    }
    s.open(3, hash, signature);
    const End e = s.tap(3);
    QCOMPARE(e.title, title);
    QCOMPARE(e.message, message);
    QCOMPARE(e.color, kAzul);
    QCOMPARE(e.confirmations.size(), 1);
    QVERIFY(!e.progressOpened);
    if (situation != QLatin1String("spent"))
        QVERIFY(!spent(hash));
}

void CanastasEntryTest::gasLimitRule_data()
{
    QTest::addColumn<std::optional<chain::u256>>("estimate");
    QTest::addColumn<chain::u256>("limit");
    QTest::newRow("400000") << std::optional<chain::u256>(400000) << chain::u256(480000);
    QTest::newRow("375001: 450001.2") << std::optional<chain::u256>(375001) << chain::u256(450001);
    QTest::newRow("375000: exactly the floor") << std::optional<chain::u256>(375000) << chain::u256(450000);
    QTest::newRow("21000") << std::optional<chain::u256>(21000) << chain::u256(450000);
    QTest::newRow("no estimate") << std::optional<chain::u256>() << chain::u256(450000);
}

void CanastasEntryTest::gasLimitRule()
{
    QFETCH(std::optional<chain::u256>, estimate);
    QFETCH(chain::u256, limit);
    QCOMPARE(game::entryGasLimit(estimate), limit);
}

// The limit the sent transaction carries: the estimate as the front answers it.
void CanastasEntryTest::gasLimitOnTheChain_data()
{
    QTest::addColumn<QJsonObject>("estimateFault");
    QTest::addColumn<QString>("gas");
    QTest::newRow("estimate 400000") << QJsonObject{{"method", "eth_estimateGas"}, {"kind", "result"}, {"value", "0x61a80"}}
                                     << QStringLiteral("0x75300");
    QTest::newRow("estimate 375000") << QJsonObject{{"method", "eth_estimateGas"}, {"kind", "result"}, {"value", "0x5b8d8"}}
                                     << QStringLiteral("0x6ddd0");
    QTest::newRow("estimate lost: dropped") << kindFault("eth_estimateGas", "close") << QStringLiteral("0x6ddd0");
    QTest::newRow("estimate refused without a revert: dropped")
        << rpcErrorFault("eth_estimateGas", -32000, "gas required exceeds allowance") << QStringLiteral("0x6ddd0");
}

void CanastasEntryTest::gasLimitOnTheChain()
{
    QFETCH(QJsonObject, estimateFault);
    QFETCH(QString, gas);
    Screen s;
    const QString hash = s.payFor(3);
    s.open(3, hash);
    fault(estimateFault);
    const End e = s.tap(4);
    QVERIFY2(e.title.isEmpty(), qPrintable(e.title));
    const QJsonObject tx = entryTransaction(e.incubadora.value(QStringLiteral("bloqueEntrada")).toULongLong(), s.w.publicAddress);
    QCOMPARE(tx.value(QStringLiteral("gas")).toString(), gas);
}

// A limit of 450000 at 1 gwei needs 0.00045 BNB; a balance equal to it passes.
void CanastasEntryTest::gasCostAgainstTheBalance_data()
{
    QTest::addColumn<chain::u256>("balance");
    QTest::addColumn<bool>("enters");
    QTest::newRow("one wei short") << chain::u256(449'999'999'999'999ULL) << false;
    QTest::newRow("exactly the cost") << chain::u256(450'000'000'000'000ULL) << true;
}

void CanastasEntryTest::gasCostAgainstTheBalance()
{
    QFETCH(chain::u256, balance);
    QFETCH(bool, enters);
    Screen s;
    const QString hash = s.payFor(3);
    fund(s.w.publicAddress, balance);
    s.open(3, hash);
    fault(kindFault("eth_estimateGas", "close"));
    fault({{"method", "eth_gasPrice"}, {"kind", "result"}, {"value", chain::toQuantity(kGwei)}});
    const End e = s.tap(5);
    if (enters) {
        QVERIFY2(e.title.isEmpty(), qPrintable(e.title + QStringLiteral(": ") + e.message));
        QVERIFY(!e.incubadora.isEmpty());
        return;
    }
    QCOMPARE(e.title, QStringLiteral("Saldo de gas insuficiente"));
    QCOMPARE(e.message, QStringLiteral("⛽ Necesitas al menos 0.00045 BNB disponibles para cubrir el gas máximo de esta "
                                       "entrada.\n\nSi resultas ser el décimo participante, tu transacción activa el sorteo "
                                       "VRF y consume más gas. Tu Hash sigue disponible: agrega BNB y vuelve a intentar."));
    QCOMPARE(e.color, kAzul);
    QVERIFY(!e.progressOpened);
    QVERIFY(!spent(hash));
}

// After the sending: the receipt (30 s, every 3 s) and the number from its own log.
void CanastasEntryTest::receiptAndNumber_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("color");
    QTest::newRow("reverted on chain") << "reverted" << "Entrada no registrada" << kAzul;
    // The node still knows the transaction: not a failure, the player is told to wait.
    QTest::newRow("no receipt within 30 s") << "noReceipt" << "Entrada en proceso" << kAzul;
    // A receipt without the entry's log (an endpoint that strips logs): the number and the round
    // come from the contract's records all the same.
    QTest::newRow("receipt without the entry's log") << "noNumber" << QString() << QString();
    // A lost answer is asked again: two failed queries, then the receipt.
    QTest::newRow("two receipt queries fail, then it comes") << "receiptFailsTwice" << QString() << QString();
    // Every query fails until the deadline: the entry may be on the chain, so the player is told
    // it is still being confirmed, and not to enter again.
    QTest::newRow("receipt queries fail to the end") << "receiptAlwaysFails" << "Entrada en proceso" << kAzul;
}

void CanastasEntryTest::receiptAndNumber()
{
    QFETCH(QString, situation);
    QFETCH(QString, title);
    QFETCH(QString, color);
    Screen s;
    const QString hash = s.payFor(3);
    if (situation == QLatin1String("reverted")) {
        // Spent elsewhere first; the estimate is let through so the sending happens.
        QVERIFY(enterDirectly(s.w, hash, 3, 6));
    }
    s.open(3, hash);
    if (situation == QLatin1String("reverted"))
        fault({{"method", "eth_estimateGas"}, {"kind", "result"}, {"value", "0x61a80"}});
    else if (situation == QLatin1String("noReceipt"))
        fault(kindFault("eth_getTransactionReceipt", "nullResult"));
    else if (situation == QLatin1String("receiptFailsTwice"))
        fault({{"method", "eth_getTransactionReceipt"}, {"kind", "rpcError"}, {"code", -32000},
               {"message", "header not found"}, {"times", 2}});
    else if (situation == QLatin1String("receiptAlwaysFails"))
        fault(kindFault("eth_getTransactionReceipt", "close"));
    else if (situation == QLatin1String("noNumber"))
        fault({{"method", "eth_getTransactionReceipt"}, {"kind", "result"},
               {"value", QJsonObject{{"status", "0x1"}, {"blockNumber", "0x5"}, {"logs", QJsonArray{}}}}});
    call(QStringLiteral("sandbox_resetStats"));

    const End e = s.tap(7, 50ms);
    QCOMPARE(e.title, title);
    QCOMPARE(e.color, color);
    QVERIFY(e.progressOpened);
    QVERIFY(e.progressClosedFirst);
    QVERIFY(!s.state->progressVisible());
    const QJsonObject stats = call(QStringLiteral("sandbox_stats")).toObject();
    const int receipts = stats.value(QStringLiteral("eth_getTransactionReceipt")).toInt();
    if (situation == QLatin1String("reverted")) {
        QCOMPARE(e.message, QStringLiteral("⚠️ La transacción fue revertida en el contrato. Se cobró el gas, pero la "
                                           "entrada no fue registrada. Tu Hash sigue disponible: vuelve a intentarlo."));
    } else if (situation == QLatin1String("noReceipt") || situation == QLatin1String("receiptAlwaysFails")) {
        // One query every 3 s for 30 s (a little less while the answers take time). A closed
        // connection may make the network layer send a request twice, so only null answers
        // are counted.
        // Then one more look (two reads) decides whether it is dead.
        if (situation == QLatin1String("noReceipt")) {
            QVERIFY2(receipts >= 9 && receipts <= 13, qPrintable(QString::number(receipts)));
            QVERIFY(e.pending);
            QCOMPARE(e.message, game::entryPendingDialog().message + QStringLiteral("\n\n") + game::replacementOfferText());
        }
        QVERIFY2(e.elapsedMs >= 36000, qPrintable(QString::number(e.elapsedMs)));
        QVERIFY(e.incubadora.isEmpty());
    } else if (situation == QLatin1String("noNumber")) {
        QVERIFY(e.incubadora.value(QStringLiteral("numeroJugador")).toInt() >= 1);
        QVERIFY(e.incubadora.value(QStringLiteral("ronda")).toLongLong() >= 0);
        // The basket's two reads, the contract's coordinator, then the wallet's entries: their
        // total and the last page.
        QCOMPARE(stats.value(QStringLiteral("eth_call")).toInt(), 3 + 2);
        clearFaults();
        QVERIFY(spent(hash));   // the entry itself is on the chain
    } else {
        QCOMPARE(receipts, 3);
        QCOMPARE(e.incubadora.value(QStringLiteral("canasta")).toInt(), 7);
        QVERIFY(e.incubadora.value(QStringLiteral("numeroJugador")).toInt() >= 1);
    }
}

// Failures of the endpoint at each stage, through the front; the classification's rows.
void CanastasEntryTest::endpointFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("progress");
    QTest::newRow("limit at the players' list") << rpcErrorFault("eth_call", -32005, "limit exceeded") << "RPC ocupado"
                                                << kAzul << false;
    QTest::newRow("429 at the gas price") << kindFault("eth_gasPrice", "http429") << "RPC ocupado" << kAzul << false;
    QTest::newRow("connection closed at the players' list") << kindFault("eth_call", "close") << "Problema de conexión:"
                                                            << kAzulClaro << false;
    // The bytes may have left: followed to a receipt, then told to wait rather than classified.
    QTest::newRow("connection closed at the sending") << kindFault("eth_sendRawTransaction", "close")
                                                      << "Entrada en proceso" << kAzul << true;
    QTest::newRow("funds refused at the sending")
        << rpcErrorFault("eth_sendRawTransaction", -32000, "insufficient funds for gas * price + value")
        << "Saldo insuficiente" << kAzul << true;
    QTest::newRow("network and a hash reason: the hash row first")
        << rpcErrorFault("eth_estimateGas", 3, "network: execution reverted: Hash no corresponde al nido")
        << "Hash incorrecto" << kAzul << false;
    QTest::newRow("html at the balance") << kindFault("eth_getBalance", "html") << "Error en la operación" << kAzul << false;
}

void CanastasEntryTest::endpointFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, title);
    QFETCH(QString, color);
    QFETCH(bool, progress);
    Screen s;
    const QString hash = s.payFor(3);
    s.open(3, hash);
    QVERIFY(pump(s.clock, [&] { return s.state->balance().has_value(); }, 20000, 0ms));
    ::fault(fault);
    const End e = s.tap(8);
    QCOMPARE(e.title, title);
    QCOMPARE(e.color, color);
    int row = 1;
    while (row < 9 && game::entryFailureDialog(row).title != title)
        ++row;
    const bool pending = title == game::entryPendingDialog().title;
    QCOMPARE(e.pending, pending);
    QCOMPARE(e.message, pending ? game::entryPendingDialog().message + QStringLiteral("\n\n") + game::replacementOfferText()
                                : game::entryFailureDialog(row).message);
    QCOMPARE(e.progressOpened, progress);
    QVERIFY(e.progressClosedFirst);
    clearFaults();
    QVERIFY(!spent(hash));
}

// A second tap while a run is under way starts nothing; the tiles take taps again after it.
void CanastasEntryTest::tapsDuringARunAreIgnored()
{
    Screen s;
    const QString hash = s.payFor(3);
    s.open(3, hash);
    QSignalSpy confirm(s.state.get(), &CanastasScreenState::confirmar);
    s.answer = false;
    s.state->_entrarCanasta(9);
    QVERIFY(s.state->entrando());
    QCOMPARE(s.state->canastaEnCurso(), 9);
    s.state->_entrarCanasta(10);
    s.state->_entrarCanasta(9);
    QVERIFY(pump(s.clock, [&] { return !s.state->entrando(); }));
    QCOMPARE(confirm.size(), 1);
    QCOMPARE(confirm.first().at(0).toInt(), 9);
    // Cancelled: the freshly read count stays on the tile, the other tile was never read.
    QVERIFY(s.state->jugadoresPorCanasta(9).has_value());
    QCOMPARE(s.state->jugadoresPorCanasta(10), std::nullopt);
    QCOMPARE(s.state->canastaEnCurso(), 0);
    // Out of range taps do nothing.
    s.state->_entrarCanasta(0);
    s.state->_entrarCanasta(11);
    QVERIFY(!s.state->entrando());

    const End e = s.tap(10);
    QCOMPARE(e.confirmations.size(), 1);
    QVERIFY(e.title.isEmpty() && e.incubadora.isEmpty());
    QVERIFY(!spent(hash));
}

void CanastasEntryTest::missingKeyEndsInTheGenericError()
{
    Screen s;
    const QString hash = s.payFor(3);
    std::optional<store::Keyring::Reply> removed;
    s.keyring.remove(QStringLiteral("privateKey"), [&](const store::Keyring::Reply &r) { removed = r; });
    QVERIFY(QTest::qWaitFor([&] { return removed.has_value(); }, 15000) && removed->ok());
    s.open(3, hash);
    QVERIFY(pump(s.clock, [&] { return s.state->balance().has_value(); }, 20000, 0ms));
    QVERIFY(!s.state->hasCredentials());
    const End e = s.tap(2);
    QCOMPARE(e.title, QStringLiteral("Error en la operación"));
    QCOMPARE(e.message, game::entryFailureDialog(9).message);
    QVERIFY(e.confirmations.isEmpty());
}

void CanastasEntryTest::invalidHashIsRefusedBeforeSending()
{
    Screen s;
    fund(s.w.publicAddress, kOneBnb);
    s.open(3, QStringLiteral("0x1234"));
    call(QStringLiteral("sandbox_resetStats"));
    const End e = s.tap(2);
    QCOMPARE(e.title, QStringLiteral("Hash inválido"));
    QCOMPARE(e.message, QStringLiteral("⚠️ El Hash introducido no tiene un formato válido.\n\nDebes utilizar el HashPago "
                                       "generado por el contrato."));
    QCOMPARE(e.confirmations.size(), 1);   // stage 1 ran; the hash is checked after the confirmation
    QCOMPARE(call(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_estimateGas")).toInt(), 0);
}

// The keyring flag "noMostrarMensajeBienvenida": "true" hides the notice once read; the
// preferences store (the incubator's own notice) is never touched.
void CanastasEntryTest::welcomeNotice_data()
{
    QTest::addColumn<QString>("stored");     // empty: none
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("shownAfterRead");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("stored true") << "true" << false << false << "true";
    QTest::newRow("stored other text") << "TRUE" << false << true << "TRUE";
    QTest::newRow("none, ticked") << QString() << true << true << "true";
    QTest::newRow("none, not ticked") << QString() << false << true << QString();
}

void CanastasEntryTest::welcomeNotice()
{
    QFETCH(QString, stored);
    QFETCH(bool, tick);
    QFETCH(bool, shownAfterRead);
    QFETCH(QString, storedAfter);
    QTemporaryDir dir;
    AppConfig cfg = m_sandbox;
    cfg.settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(cfg);
    Screen s;
    if (!stored.isEmpty())
        kwrite(s.keyring, QStringLiteral("noMostrarMensajeBienvenida"), stored);
    s.open(3, QString());
    QVERIFY(s.state->mostrarMensajeBienvenida() || stored == QLatin1String("true"));
    QVERIFY(pump(s.clock, [&] { return s.state->mostrarMensajeBienvenida() == shownAfterRead; }, 20000, 0ms));
    QTest::qWait(300);
    QCOMPARE(s.state->mostrarMensajeBienvenida(), shownAfterRead);
    QCOMPARE(s.state->noVolverAMostrar(), stored == QLatin1String("true"));
    if (shownAfterRead) {
        s.state->setNoVolverAMostrar(tick);
        s.state->entendido();
        QVERIFY(pump(s.clock, [&] { return !s.state->mostrarMensajeBienvenida(); }, 20000, 0ms));
    }
    const auto after = kread(s.keyring, QStringLiteral("noMostrarMensajeBienvenida"));
    QCOMPARE(after.value_or(QString()), storedAfter);
    store::Preferences prefs;
    QCOMPARE(prefs.boolean(QStringLiteral("noMostrarMensajeBienvenida")), std::nullopt);
    AppConfig::setCurrent(m_sandbox);
}

// Fetched at opening, then every 60 s; silent on failure; nothing after the screen closed.
void CanastasEntryTest::balanceAtOpenAndEveryMinute()
{
    Screen s;
    fund(s.w.publicAddress, chain::u256(1'500'000'000'000'000'000ULL));
    s.open(3, QString());
    QVERIFY(pump(s.clock, [&] { return s.state->balance().has_value(); }, 20000, 0ms));
    QCOMPARE(s.state->balanceText(), QStringLiteral("Balance: 1.5000 BNB"));
    QVERIFY(s.state->balanceTimerActive());

    // The endpoint fails: the last value stays.
    fund(s.w.publicAddress, chain::u256(0));
    fault(kindFault("eth_getBalance", "close"));
    s.clock.advance(60s);
    QTest::qWait(1000);
    QCOMPARE(s.state->balanceText(), QStringLiteral("Balance: 1.5000 BNB"));
    clearFaults();
    s.clock.advance(60s);
    QVERIFY(pump(s.clock, [&] { return s.state->balanceText() == QLatin1String("Balance: 0.0000 BNB"); }, 20000, 0ms));

    // The refresh button asks at once.
    fund(s.w.publicAddress, kOneBnb);
    s.state->_fetchBalance();
    QVERIFY(pump(s.clock, [&] { return s.state->balanceText() == QLatin1String("Balance: 1.0000 BNB"); }, 20000, 0ms));

    // Closed: the timer stops and the client no longer asks.
    s.state->close();
    QVERIFY(!s.state->balanceTimerActive());
    QVERIFY(s.state->client()->isClosed());
    call(QStringLiteral("sandbox_resetStats"));
    fund(s.w.publicAddress, chain::u256(0));
    s.state->_fetchBalance();
    s.clock.advance(180s);
    QTest::qWait(500);
    QCOMPARE(s.state->balanceText(), QStringLiteral("Balance: 1.0000 BNB"));
}

// Closed at each stage: nothing shown, nothing opened; destroying the state mid-run is safe.
void CanastasEntryTest::closedDuringTheRunShowsNothing_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("while reading the basket") << "reading";
    QTest::newRow("at the confirmation") << "confirmation";
    QTest::newRow("during the 5 s pause") << "pause";
}

void CanastasEntryTest::closedDuringTheRunShowsNothing()
{
    QFETCH(QString, when);
    Screen s;
    const QString hash = s.payFor(3);
    s.open(3, hash);
    QSignalSpy dialog(s.state.get(), &CanastasScreenState::dialogo);
    QSignalSpy incubadora(s.state.get(), &CanastasScreenState::abrirIncubadora);
    QSignalSpy dialogs(s.state.get(), &CanastasScreenState::dialogsChanged);
    int atClose = -1;
    const auto closeNow = [&] {
        atClose = dialogs.size();
        s.state->close();
    };
    if (when == QLatin1String("confirmation"))
        s.atConfirmation = closeNow;
    s.state->_entrarCanasta(2);
    if (when == QLatin1String("reading")) {
        closeNow();
    } else if (when == QLatin1String("pause")) {
        QVERIFY(pump(s.clock, [&] { return s.state->progressVisible(); }, 60000, 100ms));
        closeNow();
    }
    QVERIFY(pump(s.clock, [&] { return atClose >= 0; }, 60000, 100ms));
    pump(s.clock, [] { return false; }, 3000, 1s);
    QCOMPARE(dialog.size(), 0);
    QCOMPARE(incubadora.size(), 0);
    QCOMPARE(dialogs.size(), atClose);
    QVERIFY(!spent(hash));
    s.state.reset();
    pump(s.clock, [] { return false; }, 300, 1s);
}

QTEST_MAIN(CanastasEntryTest)
#include "canastas_entry_test.moc"

// An entry the endpoint swallowed (it said it took it and passed nothing on) ends in the
// pending dialog; from there it is sped up (the same entry at its nonce, at the chain's price)
// or cancelled (0 BNB to the wallet itself), each confirmed with its fee line. The next tap
// finds the entry in (speed-up) or the hash still unused and enters with it (cancel): two
// transactions of the wallet's after the payment either way, one fee for nothing at most.
void CanastasEntryTest::stuckEntryReplaced_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("speed-up") << false;
    QTest::newRow("cancel") << true;
}

void CanastasEntryTest::stuckEntryReplaced()
{
    QFETCH(bool, cancel);
    Screen s;
    const QString hash = s.payFor(2);
    s.open(2, hash);
    const int canasta = freeBasket(2);
    // Priced at half the chain's price, and swallowed (its look sends the same bytes: swallowed too).
    fault({{"method", "eth_gasPrice"}, {"kind", "result"}, {"value", chain::toQuantity(kGwei / 2)}});
    fault({{"method", "eth_sendRawTransaction"}, {"kind", "result"}, {"value", QStringLiteral("0x") + QString(64, u'6')}});
    const End stuck = s.tap(canasta, 500ms);
    QVERIFY(stuck.pending);
    QCOMPARE(stuck.title, game::entryPendingDialog().title);
    QVERIFY(stuck.incubadora.isEmpty());
    clearFaults();
    const QString address = s.w.publicAddress;
    const auto mined = [&] { return anvil(QStringLiteral("eth_getTransactionCount"), {address, QStringLiteral("latest")}).toString(); };
    QCOMPARE(mined(), QStringLiteral("0x1"));   // the payment alone

    QSignalSpy confirmar(s.state.get(), &CanastasScreenState::confirmarReemplazo);
    QSignalSpy msg(s.state.get(), &CanastasScreenState::message);
    s.state->reemplazarEntrada(cancel);
    QVERIFY(pump(s.clock, [&] { return !confirmar.isEmpty(); }, 30000));
    QCOMPARE(confirmar.first().at(0).toString(), cancel ? QStringLiteral("Cancelar entrada") : QStringLiteral("Acelerar entrada"));
    const QString texto = confirmar.first().at(1).toString();
    // The chain's 1 gwei, above the stuck entry's tenth more: 21 000 gas for a cancellation,
    // the entry's own gas limit for a speed-up.
    QVERIFY2(texto.contains(QStringLiteral("a 1 gwei")), qPrintable(texto));
    if (cancel)
        QVERIFY2(texto.endsWith(QStringLiteral("⛽ Comisión máxima de red: 0.00002 BNB")), qPrintable(texto));
    else
        QVERIFY2(texto.contains(QStringLiteral("⛽ Comisión máxima de red: 0.000")), qPrintable(texto));
    const auto balance = [&] { return *chain::parseQuantity(anvil(QStringLiteral("eth_getBalance"), {address, QStringLiteral("latest")}).toString()); };
    const chain::u256 before = balance();
    s.state->responderReemplazo(true);
    QVERIFY(pump(s.clock, [&] { return !msg.isEmpty(); }, 30000));
    QVERIFY2(msg.last().at(0).toString().startsWith(cancel ? QStringLiteral("⏳ Cancelación enviada")
                                                           : QStringLiteral("⏳ Entrada acelerada enviada")),
             qPrintable(msg.last().at(0).toString()));
    QVERIFY(pump(s.clock, [&] { return mined() == QStringLiteral("0x2"); }, 20000));
    if (cancel) {
        QCOMPARE(before - balance(), chain::u256(21000) * kGwei);
        QVERIFY(!spent(hash));
    } else {
        QVERIFY(spent(hash));
    }

    // The next tap: the speed-up's number, or a new entry with the same hash.
    const End next = s.tap(canasta);
    QVERIFY2(!next.incubadora.isEmpty(), qPrintable(next.title + QLatin1Char('|') + next.message));
    QCOMPARE(next.incubadora.value(QStringLiteral("canasta")).toInt(), canasta);
    QCOMPARE(next.confirmations.size(), cancel ? 1 : 0);
    QVERIFY(spent(hash));
    QCOMPARE(mined(), cancel ? QStringLiteral("0x3") : QStringLiteral("0x2"));
}

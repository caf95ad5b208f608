// The nest buttons end to end: the ledger check, the entry options, the payment and the entry
// with a hash, against the test session's real keyring and the sandbox chain behind its HTTPS
// front, whose fault injection provokes the endpoint failures. Waits run on a manual clock that
// the tests move forward while the real network answers.
#include "game/hash_ledger.h"
#include "screens/nido/nido_screen_state.h"
#include "session/nest_payments.h"
#include "session/money_out.h"

#include "game/testing/devchain_support.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "core/config.h"
#include "game/payment_run.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "store/keyring.h"
#include "wallet/keys.h"
#include "wallet/wallet_data.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using nido::NidoScreenState;
using store::Keyring;

namespace {

const QStringList kWalletKeys{QStringLiteral("mnemonic"), QStringLiteral("privateKey"),
                              QStringLiteral("publicAddress"), QStringLiteral("userId"),
                              QStringLiteral("userIdSignature")};

const QString kRule2 = game::paymentRuleMessage(2);
const QString kRule3 = game::paymentRuleMessage(3);
const QString kRule4 = game::paymentRuleMessage(4);
const QString kRule5 = game::paymentRuleMessage(5);
const QString kRule6 = game::paymentRuleMessage(6);

// The sandbox front (what the app talks to): its own methods switch faults on and off.
QJsonValue front(const QString &method, const QJsonArray &params = {}) { return call(method, params); }

QString toWeiHex(const chain::u256 &wei) { return chain::toQuantity(wei); }

struct Fixture {
    QTemporaryDir dir;
    QString service = uniqueService("payment-test");
    Keyring keyring{service};
    ManualClock clock;
    wallet::WalletData record = *wallet::createWalletData();
    std::unique_ptr<NidoScreenState> state;

    explicit Fixture(const QString &contract = {}, bool withWallet = true)
    {
        if (withWallet) {
            const QStringList values{record.mnemonic, record.privateKey, record.publicAddress, record.userId,
                                     record.userIdSignature};
            for (int i = 0; i < 5; ++i)
                kwrite(keyring, kWalletKeys[i], values[i]);
        }
        NidoScreenState::Options o;
        o.keyringService = service;
        o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
        o.clock = &clock;
        o.contractAddress = contract;
        o.rpcTimeout = 5000ms;
        state = std::make_unique<NidoScreenState>(o);
    }
    void fund(const chain::u256 &wei) { anvil(QStringLiteral("anvil_setBalance"), {record.publicAddress, toWeiHex(wei)}); }
    void open()
    {
        state->start();
        QVERIFY(pump(clock, [&] { return !state->isLoading() && state->hasChainClient(); }));
    }
    std::optional<QString> storedLedger() const { return kread(keyring, game::HashLedger::currentKey()); }
    void storeLedger(const QString &text) { kwrite(keyring, game::HashLedger::currentKey(), text); }

    // Confirms and pays nest `n`; returns what the player was told (a dialog or a message).
    struct End {
        QString hash;      // the success dialog's hash
        QString message;   // the message bar's text
    };
    // Opens the payment confirmation of nest `n` (after its gas price read): its text, or the
    // message shown instead of it.
    struct Confirmation {
        QString text, message;
    };
    Confirmation confirm(int n)
    {
        QSignalSpy shown(state.get(), &NidoScreenState::confirmarPago);
        QSignalSpy msg(state.get(), &NidoScreenState::message);
        state->_mostrarDialogoConfirmarPago(n, QStringLiteral("Nido Cripto %1").arg(n));
        if (!pump(clock, [&] { return !shown.isEmpty() || !msg.isEmpty(); }, 30000))
            qFatal("no payment confirmation");
        if (!msg.isEmpty())
            return {QString(), msg.first().at(0).toString()};
        return {shown.first().at(2).toString(), QString()};
    }
    End pay(int n)
    {
        QSignalSpy ok(state.get(), &NidoScreenState::pagoConfirmado);
        QSignalSpy msg(state.get(), &NidoScreenState::message);
        if (const auto c = confirm(n); !c.message.isEmpty())
            return End{QString(), c.message};
        state->_procesarPagoYMostrarHash(n);
        if (!state->progressVisible())
            qFatal("no progress dialog");
        if (!pump(clock, [&] { return !ok.isEmpty() || !msg.isEmpty(); }, 90000))
            qFatal("the payment did not end");
        if (state->progressVisible())
            qFatal("the progress dialog stayed");
        End e;
        if (!ok.isEmpty())
            e.hash = ok.first().at(1).toString();
        if (!msg.isEmpty())
            e.message = msg.first().at(0).toString();
        return e;
    }
    // Presses nest `n` and waits for the options dialog: {text, most recent hash}.
    QStringList pressNest(int n)
    {
        QSignalSpy options(state.get(), &NidoScreenState::opcionesNido);
        state->_mostrarOpcionesNido(n, QStringLiteral("Nido Cripto %1").arg(n));
        if (!pump(clock, [&] { return !options.isEmpty(); }, 60000))
            qFatal("no options dialog");
        return {options.first().at(2).toString(), options.first().at(3).toString()};
    }
};

// The game contract's handle for the test's own reads and transactions.
rpc::Contract gameContract(rpc::RpcClient *client)
{
    QFile f(QStringLiteral(":/assets/contract_abi.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no ABI");
    return rpc::Contract(*chain::Abi::fromJson(f.readAll()), devchain().value(QStringLiteral("contractAddress")).toString(),
                         client);
}

// Enters a basket with `hash` as the wallet would (this spends the hash).
void spend(const wallet::WalletData &w, const QString &hash, int nido, int canasta)
{
    rpc::ClientOptions o;
    o.extraCaCertificates = QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString());
    rpc::RpcClient client(QUrl(devchain().value(QStringLiteral("rpcUrl")).toString()), o);
    auto contract = gameContract(&client);
    const auto data = contract.encode(QStringLiteral("entrarCanasta"),
                                      {chain::AbiValue::string(w.userId),
                                       chain::AbiValue::bytes(*chain::fromHex(w.userIdSignature)),
                                       chain::AbiValue::fixedBytes(*chain::fromHex(hash)), chain::AbiValue::number(nido),
                                       chain::AbiValue::number(canasta)});
    QVERIFY(data.ok());
    chain::LegacyTransaction tx;
    tx.gasPrice = 1000000000;
    tx.gasLimit = 600000;
    tx.to = *chain::parseAddress(contract.address());
    tx.data = *data;
    std::optional<Result<QString>> sent;
    client.sendTransaction(tx, *wallet::PrivateKey::fromHex(w.privateKey), devchainChainId(), [&](Result<QString> r) { sent = r; });
    QVERIFY(QTest::qWaitFor([&] { return sent.has_value(); }, 20000));
    QVERIFY2(sent->ok(), qPrintable(sent->ok() ? QString() : sent->errorText()));
    std::optional<bool> status;
    QVERIFY(QTest::qWaitFor([&] {
        client.getTransactionReceipt(**sent, [&](Result<std::optional<rpc::Receipt>> r) {
            if (r && *r)
                status = (*r)->status;
        });
        QTest::qWait(200);
        return status.has_value();
    }, 20000));
    QVERIFY(*status);
}

bool hashSpent(const QString &hash)
{
    rpc::ClientOptions o;
    o.extraCaCertificates = QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString());
    rpc::RpcClient client(QUrl(devchain().value(QStringLiteral("rpcUrl")).toString()), o);
    auto contract = gameContract(&client);
    std::optional<Result<QList<chain::AbiValue>>> out;
    contract.callView(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*chain::fromHex(hash))},
                      [&](auto r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000) || !*out)
        qFatal("hashesUsados failed");
    return (*out)->first().toBool();
}

// The payer the contract records for a payment hash.
QString ownerOf(const QString &hash)
{
    rpc::ClientOptions o;
    o.extraCaCertificates = QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString());
    rpc::RpcClient client(QUrl(devchain().value(QStringLiteral("rpcUrl")).toString()), o);
    auto contract = gameContract(&client);
    std::optional<Result<QList<chain::AbiValue>>> out;
    contract.callView(QStringLiteral("propietarioHash"), {chain::AbiValue::fixedBytes(*chain::fromHex(hash))},
                      [&](auto r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000) || !*out)
        qFatal("propietarioHash failed");
    return chain::toHex((*out)->first().toBytes());
}

const chain::u256 kPrice1 = chain::u256(10'000'000'000'000'000ULL);   // nest 1: 0.01 BNB

} // namespace

class NidoPaymentTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void payEnterAndPayAgain();
    void ledgerCheck_data();
    void ledgerCheck();
    void enterHashDialog_data();
    void enterHashDialog();
    void failures_data();
    void failures();
    void balanceEqualToPricePassesTheBalanceCheck();
    void hashFromReceiptWhenNoEventArrives();
    void pressedNestSettlesItsUnconfirmedPayment();
    void stuckPaymentCancelledFromTheNest();
    void stuckExitReplacedFromTheNest_data();
    void stuckExitReplacedFromTheNest();
    void priceChangedSendsNothing();
    void closedScreenShowsNothing_data();
    void closedScreenShowsNothing();
    void gasLimit_data();
    void gasLimit();

private:
    AppConfig m_sandbox;
};

void NidoPaymentTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    m_sandbox = *cfg;
}

void NidoPaymentTest::init()
{
    AppConfig::setCurrent(m_sandbox);
    front(QStringLiteral("sandbox_clearFaults"));
}

void NidoPaymentTest::cleanup() { front(QStringLiteral("sandbox_clearFaults")); }

void NidoPaymentTest::payEnterAndPayAgain()
{
    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();

    // A nest without hashes: nothing to check, the plain options text.
    const QStringList first = fx.pressNest(2);
    QCOMPARE(first.at(0), QStringLiteral("Selecciona una opción para continuar."));
    QCOMPARE(first.at(1), QString());
    QVERIFY(!fx.storedLedger().has_value());

    const auto paid = fx.pay(2);
    QVERIFY2(paid.message.isEmpty(), qPrintable(paid.message));
    QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{64}$")).match(paid.hash).hasMatch());
    // The hash is the contract's, for this wallet; it is stored alone.
    QCOMPARE(ownerOf(paid.hash), fx.record.publicAddress);
    QCOMPARE(fx.storedLedger(), std::optional<QString>(QStringLiteral("{\"2\":[\"%1\"]}").arg(paid.hash)));
    QCOMPARE(fx.state->shortText(paid.hash), paid.hash.left(6) + QStringLiteral("...") + paid.hash.right(4));

    // "Copiar y continuar": the whole hash on the clipboard, the baskets screen with nine values.
    QSignalSpy open(fx.state.get(), &NidoScreenState::abrirCanastas);
    fx.state->continuarConHash(2, paid.hash, true);
    QCOMPARE(QGuiApplication::clipboard()->text(), paid.hash);
    QCOMPARE(open.size(), 1);
    const QVariantMap v = open.first().at(0).toMap();
    QCOMPARE(v.value(QStringLiteral("rpcUrl")).toString(), m_sandbox.defaultRpcUrls.first());
    QCOMPARE(v.value(QStringLiteral("contractAddress")).toString(), m_sandbox.contractAddress);
    QVERIFY(v.value(QStringLiteral("contractAbi")).toString().contains(QStringLiteral("HashGenerado")));
    QCOMPARE(v.value(QStringLiteral("walletAddress")).toString(), fx.record.publicAddress);
    QCOMPARE(v.value(QStringLiteral("nido")).toInt(), 2);
    QCOMPARE(v.value(QStringLiteral("userId")).toString(), fx.record.userId);
    QCOMPARE(v.value(QStringLiteral("userIdSignature")).toString(), fx.record.userIdSignature);
    QCOMPARE(v.value(QStringLiteral("hashPago")).toString(), paid.hash);
    QCOMPARE(v.value(QStringLiteral("chainId")).toLongLong(), qint64(devchainChainId()));
    QCOMPARE(v.size(), 9);

    // Pressing the nest again offers that hash.
    const QStringList again = fx.pressNest(2);
    QCOMPARE(again.at(0), QStringLiteral("🎉 Hemos detectado un Hash no usado en tu App. ¿Qué deseas hacer?"));
    QCOMPARE(again.at(1), paid.hash);

    // A second payment for the same nest appends.
    const auto second = fx.pay(2);
    QVERIFY2(second.message.isEmpty(), qPrintable(second.message));
    QVERIFY(second.hash != paid.hash);
    QCOMPARE(fx.storedLedger(),
             std::optional<QString>(QStringLiteral("{\"2\":[\"%1\",\"%2\"]}").arg(paid.hash, second.hash)));
}

// Stored ledger before a press of nest 1, with the wallet's real (spent or unspent) hashes
// named h0.. and replaced in; the expected stored ledger after it and the hash offered.
void NidoPaymentTest::ledgerCheck_data()
{
    QTest::addColumn<int>("paid");          // real payments for nest 1 made first
    QTest::addColumn<QList<int>>("spent");  // which of them are then spent
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("endpointDown");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("offered");

    const QString bad63 = QStringLiteral("0x") + QString(63, QLatin1Char('a'));
    const QString bad65 = QStringLiteral("0x") + QString(65, QLatin1Char('a'));
    const QString upper0X = QStringLiteral("0X") + QString(64, QLatin1Char('b'));
    const QString other = QStringLiteral("\"3\":[\"0x%1\"]").arg(QString(64, QLatin1Char('c')));

    QTest::newRow("second of three spent") << 3 << QList<int>{1} << QStringLiteral("{\"1\":[\"h0\",\"h1\",\"h2\"]}")
                                           << false << QStringLiteral("{\"1\":[\"h0\",\"h2\"]}") << QStringLiteral("h2");
    QTest::newRow("spaces kept") << 1 << QList<int>{} << QStringLiteral("{\"1\":[\"  h0 \"]}") << false
                                 << QStringLiteral("{\"1\":[\"  h0 \"]}") << QStringLiteral("  h0 ");
    QTest::newRow("malformed dropped") << 1 << QList<int>{}
                                       << QStringLiteral("{\"1\":[\"%1\",\"h0\",\"%2\",\"%3\"]}").arg(upper0X, bad63, bad65)
                                       << false << QStringLiteral("{\"1\":[\"h0\"]}") << QStringLiteral("h0");
    QTest::newRow("upper-case digits accepted")
        << 0 << QList<int>{} << QStringLiteral("{\"1\":[\"0x%1\"]}").arg(QString(64, QLatin1Char('D'))) << false
        << QStringLiteral("{\"1\":[\"0x%1\"]}").arg(QString(64, QLatin1Char('D')))
        << QStringLiteral("0x%1").arg(QString(64, QLatin1Char('D')));
    QTest::newRow("endpoint down keeps all, written anyway")
        << 2 << QList<int>{0} << QStringLiteral("{ \"1\" : [\"h0\", \"h1\"] }") << true
        << QStringLiteral("{\"1\":[\"h0\",\"h1\"]}") << QStringLiteral("h1");
    QTest::newRow("all spent removes the nest, others keep order")
        << 2 << QList<int>{0, 1} << QStringLiteral("{\"2\":[],%1,\"1\":[\"h0\",\"h1\"],\"4\":[\"x\"]}").arg(other) << false
        << QStringLiteral("{\"2\":[],%1,\"4\":[\"x\"]}").arg(other) << QString();
}

void NidoPaymentTest::ledgerCheck()
{
    QFETCH(int, paid);
    QFETCH(QList<int>, spent);
    QFETCH(QString, before);
    QFETCH(bool, endpointDown);
    QFETCH(QString, after);
    QFETCH(QString, offered);

    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();
    QStringList hashes;
    for (int i = 0; i < paid; ++i) {
        const auto end = fx.pay(1);
        QVERIFY2(!end.hash.isEmpty(), qPrintable(end.message));
        hashes.append(end.hash);
    }
    for (int i : spent)
        spend(fx.record, hashes.at(i), 1, i + 1);   // one wallet enters a basket once
    for (int i = 0; i < hashes.size(); ++i) {
        QCOMPARE(hashSpent(hashes.at(i)), spent.contains(i));
        before.replace(QStringLiteral("h%1").arg(i), hashes.at(i));
        after.replace(QStringLiteral("h%1").arg(i), hashes.at(i));
        offered.replace(QStringLiteral("h%1").arg(i), hashes.at(i));
    }
    fx.storeLedger(before);

    // A fresh screen reads the stored ledger, as after a restart.
    fx.state.reset();
    NidoScreenState::Options o;
    o.keyringService = fx.service;
    o.preferencesFile = fx.dir.filePath(QStringLiteral("prefs.conf"));
    o.clock = &fx.clock;
    o.rpcTimeout = 5000ms;
    fx.state = std::make_unique<NidoScreenState>(o);
    fx.open();
    if (endpointDown)
        fault({{QStringLiteral("method"), QStringLiteral("eth_call")}, {QStringLiteral("kind"), QStringLiteral("close")}});

    QSignalSpy progress(fx.state.get(), &NidoScreenState::progressChanged);
    const QStringList shown = fx.pressNest(1);
    QVERIFY(progress.size() >= 2);
    QVERIFY(!fx.state->progressVisible());
    QCOMPARE(fx.storedLedger(), std::optional<QString>(after));
    QCOMPARE(shown.at(1), offered);
    QCOMPARE(shown.at(0), offered.isEmpty() ? QStringLiteral("Selecciona una opción para continuar.")
                                            : QStringLiteral("🎉 Hemos detectado un Hash no usado en tu App. ¿Qué deseas hacer?"));
}

void NidoPaymentTest::enterHashDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("handed");   // empty: refused
    const QString h = QStringLiteral("0x") + QString(64, QLatin1Char('a'));
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("spaces trimmed") << QStringLiteral("  %1\t").arg(h) << h;
    QTest::newRow("upper-case digits") << QStringLiteral("0x") + QString(64, QLatin1Char('F'))
                                       << QStringLiteral("0x") + QString(64, QLatin1Char('F'));
    QTest::newRow("0X") << QStringLiteral("0X") + QString(64, QLatin1Char('a')) << QString();
    QTest::newRow("63 digits") << h.left(65) << QString();
    QTest::newRow("not hex") << h.left(65) + QLatin1Char('g') << QString();
}

void NidoPaymentTest::enterHashDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, handed);
    Fixture fx;
    fx.open();
    QSignalSpy open(fx.state.get(), &NidoScreenState::abrirCanastas);
    QSignalSpy msg(fx.state.get(), &NidoScreenState::message);
    QCOMPARE(fx.state->entrarConHash(3, typed), !handed.isEmpty());
    if (handed.isEmpty()) {
        QCOMPARE(open.size(), 0);
        QCOMPARE(msg.size(), 1);
        QCOMPARE(msg.first().at(0).toString(),
                 QStringLiteral("⚠️ Hash inválido. Debes introducir un HashPago válido de 32 bytes."));
        QCOMPARE(msg.first().at(1).toInt(), 4000);
    } else {
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.first().at(0).toMap().value(QStringLiteral("hashPago")).toString(), handed);
        QCOMPARE(open.first().at(0).toMap().value(QStringLiteral("nido")).toInt(), 3);
    }
    QVERIFY(!fx.storedLedger().has_value());   // a typed hash is not stored
}

// Each failure provoked for real at the front; nothing is stored.
void NidoPaymentTest::failures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("balanceWei");
    QTest::addColumn<QString>("expected");

    const auto rpcError = [](const char *method, int code, const char *message) {
        return QJsonObject{{QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("kind"), QStringLiteral("rpcError")},
                           {QStringLiteral("code"), code}, {QStringLiteral("message"), QLatin1String(message)}};
    };
    const auto kind = [](const char *method, const char *k) {
        return QJsonObject{{QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("kind"), QLatin1String(k)}};
    };
    const QString enough = QStringLiteral("0xde0b6b3a7640000");   // 1 BNB
    const char *funds = "insufficient funds for gas * price + value";

    QTest::newRow("insufficient funds at the balance: rule 2") << rpcError("eth_getBalance", -32000, funds) << enough << kRule2;
    QTest::newRow("insufficient funds at the estimate: rule 1") << rpcError("eth_estimateGas", -32000, funds) << enough << kRule6;
    QTest::newRow("insufficient funds at the sending: rule 1") << rpcError("eth_sendRawTransaction", -32000, funds) << enough << kRule6;
    QTest::newRow("limit at the price: rule 3") << rpcError("eth_call", -32005, "limit exceeded") << enough << kRule3;
    // The gas price is read as the confirmation opens, before anything of the payment.
    QTest::newRow("limit at the gas price: rule 3") << rpcError("eth_gasPrice", -32005, "rate limit") << enough << kRule3;
    QTest::newRow("closed at the balance: rule 4") << kind("eth_getBalance", "close") << enough << kRule4;
    // The bytes may have left: not a failure, the player is told to wait and not to pay again.
    QTest::newRow("closed at the sending: unconfirmed, rule 5") << kind("eth_sendRawTransaction", "close") << enough << kRule5;
    QTest::newRow("429 at the price read: rule 6") << kind("eth_call", "http429") << enough << kRule6;
    QTest::newRow("html at the estimate: rule 1") << kind("eth_estimateGas", "html") << enough << kRule6;
    QTest::newRow("balance below the price: rule 6") << QJsonObject{} << QStringLiteral("0x2386f26fc0ffff") << kRule6;
    QTest::newRow("endpoint of another chain: nothing sent, rule 6")
        << QJsonObject{{QStringLiteral("method"), QStringLiteral("eth_chainId")}, {QStringLiteral("kind"), QStringLiteral("result")},
                       {QStringLiteral("value"), QStringLiteral("0x61")}}
        << enough << kRule6;
    QTest::newRow("reverted at the estimate: rule 6")
        << rpcError("eth_estimateGas", 3, "execution reverted: monto incorrecto") << enough << kRule6;
}

void NidoPaymentTest::failures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, balanceWei);
    QFETCH(QString, expected);
    Fixture fx;
    anvil(QStringLiteral("anvil_setBalance"), {fx.record.publicAddress, balanceWei});
    // The client keeps the chain id it has checked once: an endpoint of another chain answers so
    // from the first request on.
    const bool chainFault = fault.value(QStringLiteral("method")) == QStringLiteral("eth_chainId");
    if (chainFault)
        ::fault(fault);
    fx.open();
    if (!fault.isEmpty() && !chainFault)
        ::fault(fault);
    QVERIFY(front(QStringLiteral("sandbox_resetStats")).toBool());
    const auto end = fx.pay(1);
    QCOMPARE(end.hash, QString());
    QCOMPARE(end.message, expected);
    QVERIFY(!fx.storedLedger().has_value());
    QVERIFY(fx.state->paymentHashes().isEmpty());
    if (fault.value(QStringLiteral("method")) == QStringLiteral("eth_chainId"))
        QCOMPARE(front(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_sendRawTransaction")).toInt(), 0);
}

void NidoPaymentTest::balanceEqualToPricePassesTheBalanceCheck()
{
    Fixture fx;
    fx.fund(kPrice1);   // the price and nothing for the gas
    fx.open();
    QVERIFY(front(QStringLiteral("sandbox_resetStats")).toBool());
    const auto end = fx.pay(1);
    QCOMPARE(end.message, kRule6);
    // It got past the balance check: the node was asked for the gas.
    const QJsonObject stats = front(QStringLiteral("sandbox_stats")).toObject();
    QVERIFY(stats.value(QStringLiteral("eth_gasPrice")).toInt() >= 1);
    QVERIFY(!fx.storedLedger().has_value());
}

// Endpoints that refuse log filters, and one whose receipts never come, still give the hash.
void NidoPaymentTest::hashFromReceiptWhenNoEventArrives()
{
    {
        Fixture fx;
        fx.fund(kOneBnb);
        fx.open();
        QVERIFY(front(QStringLiteral("sandbox_likePublic"), {true}).toBool());
        const auto end = fx.pay(1);
        QVERIFY2(!end.hash.isEmpty(), qPrintable(end.message));
        QCOMPARE(ownerOf(end.hash), fx.record.publicAddress);
        QCOMPARE(fx.storedLedger(), std::optional<QString>(QStringLiteral("{\"1\":[\"%1\"]}").arg(end.hash)));
    }
    front(QStringLiteral("sandbox_clearFaults"));
    {
        // No log filter and no receipt (a node that pruned the transaction): the contract's
        // record of the wallet's payment gives the hash known before the send.
        Fixture fx;
        fx.fund(kOneBnb);
        fx.open();
        fault({{QStringLiteral("method"), QStringLiteral("eth_newFilter")}, {QStringLiteral("kind"), QStringLiteral("rpcError")},
               {QStringLiteral("code"), -32601}, {QStringLiteral("message"), QStringLiteral("not available")}});
        fault({{QStringLiteral("method"), QStringLiteral("eth_getTransactionReceipt")},
               {QStringLiteral("kind"), QStringLiteral("nullResult")}});
        const auto end = fx.pay(1);
        QVERIFY2(!end.hash.isEmpty(), qPrintable(end.message));
        QCOMPARE(ownerOf(end.hash), fx.record.publicAddress);
        QCOMPARE(fx.storedLedger(), std::optional<QString>(QStringLiteral("{\"1\":[\"%1\"]}").arg(end.hash)));
    }
}

// A payment the endpoint has not passed on yet stays in the journal: pressing its nest then
// tells the player to wait and offers nothing new; once the endpoint passes the same signed
// bytes on, a later press finds the contract's record of the payment and offers its hash. One
// transaction in all.
void NidoPaymentTest::pressedNestSettlesItsUnconfirmedPayment()
{
    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();
    // The endpoint says it took the payment and keeps it to itself.
    fault({{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")}, {QStringLiteral("kind"), QStringLiteral("result")},
           {QStringLiteral("value"), QStringLiteral("0x") + QString(64, u'7')}});
    const auto end = fx.pay(1);
    QCOMPARE(end.message, kRule5);
    QVERIFY(!fx.storedLedger().has_value());

    QVERIFY(front(QStringLiteral("sandbox_resetStats")).toBool());
    QSignalSpy options(fx.state.get(), &NidoScreenState::opcionesNido);
    auto *pagos = qobject_cast<session::NestPayments *>(fx.state->property("pagos").value<QObject *>());
    QVERIFY(pagos);
    QSignalSpy msg(pagos, &session::NestPayments::pagoPendiente);
    fx.state->_mostrarOpcionesNido(1, QStringLiteral("Nido Cripto 1"));
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty(); }, 60000));
    QCOMPARE(msg.first().at(0).toInt(), 1);
    QVERIFY2(msg.first().at(2).toString().contains(QStringLiteral("todavía se está confirmando")),
             qPrintable(msg.first().at(2).toString()));
    QVERIFY(msg.first().at(2).toString().contains(QStringLiteral("No vuelvas a pagar")));
    pump(fx.clock, [] { return false; }, 500);
    QCOMPARE(options.size(), 0);
    QVERIFY(!fx.state->progressVisible());
    // Only the same signed bytes went out again; nothing new was prepared.
    const QJsonObject stats = front(QStringLiteral("sandbox_stats")).toObject();
    QCOMPARE(stats.value(QStringLiteral("eth_estimateGas")).toInt(), 0);
    QCOMPARE(stats.value(QStringLiteral("eth_sendRawTransaction")).toInt(), 1);

    // The endpoint passes things on again: the next press sends the same bytes, and once they
    // are mined a press offers the hash.
    front(QStringLiteral("sandbox_clearFaults"));
    QStringList offered;
    for (int press = 0; press < 20 && offered.isEmpty(); ++press) {
        QSignalSpy again(pagos, &session::NestPayments::pagoPendiente);
        QSignalSpy opened(fx.state.get(), &NidoScreenState::opcionesNido);
        fx.state->_mostrarOpcionesNido(1, QStringLiteral("Nido Cripto 1"));
        QVERIFY(pump(fx.clock, [&] { return !again.isEmpty() || !opened.isEmpty(); }, 60000));
        if (!opened.isEmpty())
            offered = {opened.first().at(2).toString(), opened.first().at(3).toString()};
        else
            QTest::qWait(500);
    }
    QCOMPARE(offered.size(), 2);
    QCOMPARE(offered.at(0), QStringLiteral("🎉 Hemos detectado un Hash no usado en tu App. ¿Qué deseas hacer?"));
    QCOMPARE(ownerOf(offered.at(1)), fx.record.publicAddress);
    QCOMPARE(fx.storedLedger(), std::optional<QString>(QStringLiteral("{\"1\":[\"%1\"]}").arg(offered.at(1))));
    QCOMPARE(anvil(QStringLiteral("eth_getTransactionCount"), {fx.record.publicAddress, QStringLiteral("latest")}).toString(),
             QStringLiteral("0x1"));
}

// A payment the endpoint swallowed (it said it took it and passed nothing on): the press offers
// to cancel it; the cancellation, confirmed with its fee line, takes its nonce, and the next
// press finds the payment gone and offers a new one. No hash, only the transfer's gas paid.
void NidoPaymentTest::stuckPaymentCancelledFromTheNest()
{
    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();
    auto swallow = [](int times) {
        QJsonObject f{{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")}, {QStringLiteral("kind"), QStringLiteral("result")},
                      {QStringLiteral("value"), QStringLiteral("0x") + QString(64, u'7')}};
        if (times)
            f.insert(QStringLiteral("times"), times);
        fault(f);
    };
    // Sent at half the chain's price, and swallowed.
    fault({{QStringLiteral("method"), QStringLiteral("eth_gasPrice")}, {QStringLiteral("kind"), QStringLiteral("result")},
           {QStringLiteral("value"), QStringLiteral("0x1dcd6500")}});
    swallow(0);
    const auto end = fx.pay(2);
    QCOMPARE(end.hash, QString());
    front(QStringLiteral("sandbox_clearFaults"));

    auto *pagos = qobject_cast<session::NestPayments *>(fx.state->property("pagos").value<QObject *>());
    QVERIFY(pagos);
    QSignalSpy pendiente(pagos, &session::NestPayments::pagoPendiente);
    QSignalSpy confirmar(pagos, &session::NestPayments::confirmarReemplazo);
    QSignalSpy msg(fx.state.get(), &NidoScreenState::message);
    swallow(1);   // the press's look sends the same bytes again: swallowed too
    fx.state->_mostrarOpcionesNido(2, QStringLiteral("Nido Cripto 2"));
    QVERIFY(pump(fx.clock, [&] { return !pendiente.isEmpty(); }, 60000));

    pagos->reemplazarPago(2, true);
    QVERIFY(pump(fx.clock, [&] { return !confirmar.isEmpty(); }, 30000));
    QCOMPARE(confirmar.first().at(0).toString(), QStringLiteral("Cancelar pago"));
    // The chain's 1 gwei, above the swallowed payment's tenth more: 21 000 gas at it.
    QVERIFY2(confirmar.first().at(1).toString().endsWith(QStringLiteral("⛽ Comisión máxima de red: 0.00002 BNB")),
             qPrintable(confirmar.first().at(1).toString()));
    const QString address = fx.record.publicAddress;
    const auto balance = [&] { return *chain::parseQuantity(anvil(QStringLiteral("eth_getBalance"), {address, QStringLiteral("latest")}).toString()); };
    const chain::u256 before = balance();
    pagos->responderReemplazo(true);
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty(); }, 30000));
    QVERIFY2(msg.last().at(0).toString().startsWith(QStringLiteral("⏳ Cancelación enviada")), qPrintable(msg.last().at(0).toString()));
    QCOMPARE(anvil(QStringLiteral("eth_getTransactionCount"), {address, QStringLiteral("latest")}).toString(), QStringLiteral("0x1"));
    QCOMPARE(before - balance(), chain::u256(21000) * chain::u256(1'000'000'000ULL));

    const QStringList offered = fx.pressNest(2);
    QCOMPARE(offered.at(0), QStringLiteral("Selecciona una opción para continuar."));
    QVERIFY(!fx.storedLedger().has_value());
}

void NidoPaymentTest::priceChangedSendsNothing()
{
    // A price contract of our own: n * 0.005 BNB, then n * 0.007 BNB.
    const QString stub = QStringLiteral("0x%1").arg(QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(40, QLatin1Char('7')));
    anvil(QStringLiteral("anvil_setCode"), {stub, QStringLiteral("0x6004356611c37937e080000260005260206000f3")});
    Fixture fx(stub);
    fx.fund(kOneBnb);
    fx.open();
    QVERIFY(pump(fx.clock, [&] { return fx.state->nestLabel(QStringLiteral("Nido Cripto 1"), 1).contains(QStringLiteral("0.005")); }));
    fx.confirm(1);
    anvil(QStringLiteral("anvil_setCode"), {stub, QStringLiteral("0x60043566" "18de76816d8000" "0260005260206000f3")});
    QVERIFY(front(QStringLiteral("sandbox_resetStats")).toBool());
    QSignalSpy msg(fx.state.get(), &NidoScreenState::message);
    fx.state->_procesarPagoYMostrarHash(1);
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty(); }));
    QVERIFY2(msg.first().at(0).toString().contains(QStringLiteral("cambió a 0.007 BNB")), qPrintable(msg.first().at(0).toString()));
    QCOMPARE(fx.state->nestLabel(QStringLiteral("Nido Cripto 1"), 1), QStringLiteral("Nido Cripto 1 (0.007 BNB)"));
    const QJsonObject stats = front(QStringLiteral("sandbox_stats")).toObject();
    QCOMPARE(stats.value(QStringLiteral("eth_sendRawTransaction")).toInt(), 0);
    QCOMPARE(stats.value(QStringLiteral("eth_estimateGas")).toInt(), 0);
}

// Closed while a keyring read, a chain read or a wait is under way: nothing shows at the end,
// and destroying the state with the run suspended is safe.
void NidoPaymentTest::closedScreenShowsNothing_data()
{
    QTest::addColumn<int>("realMsBeforeClose");   // with the clock standing still
    QTest::addColumn<bool>("noReceipt");          // the flow then waits for it on the clock
    QTest::newRow("at once") << 0 << false;
    QTest::newRow("during the receipt wait") << 2000 << true;
}

void NidoPaymentTest::closedScreenShowsNothing()
{
    QFETCH(int, realMsBeforeClose);
    QFETCH(bool, noReceipt);
    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();
    if (noReceipt)
        fault({{QStringLiteral("method"), QStringLiteral("eth_getTransactionReceipt")},
               {QStringLiteral("kind"), QStringLiteral("nullResult")}});
    QSignalSpy ok(fx.state.get(), &NidoScreenState::pagoConfirmado);
    QSignalSpy msg(fx.state.get(), &NidoScreenState::message);
    QSignalSpy progress(fx.state.get(), &NidoScreenState::progressChanged);
    fx.confirm(1);
    fx.state->_procesarPagoYMostrarHash(1);
    QTest::qWait(realMsBeforeClose);
    const int progressBefore = progress.size();
    fx.state->close();
    pump(fx.clock, [] { return false; }, 3000);
    QCOMPARE(ok.size(), 0);
    QCOMPARE(msg.size(), 0);
    QCOMPARE(progress.size(), progressBefore);
    QVERIFY(!fx.storedLedger().has_value());
    fx.state.reset();
    pump(fx.clock, [] { return false; }, 500);
}

void NidoPaymentTest::gasLimit_data()
{
    QTest::addColumn<quint64>("estimate");
    QTest::addColumn<quint64>("limit");
    QTest::newRow("200000") << quint64(200000) << quint64(220000);
    QTest::newRow("199999") << quint64(199999) << quint64(219998);
    // Never below the floor, whatever the endpoint estimates.
    QTest::newRow("136364") << quint64(136364) << quint64(150000);
    QTest::newRow("100000") << quint64(100000) << quint64(150000);
    QTest::newRow("9") << quint64(9) << quint64(150000);
}

void NidoPaymentTest::gasLimit()
{
    QFETCH(quint64, estimate);
    QFETCH(quint64, limit);
    QCOMPARE(game::paymentGasLimit(estimate), chain::u256(limit));
}

QTEST_MAIN(NidoPaymentTest)
#include "nido_payment_test.moc"

// An exit the endpoint swallowed (a hash refund past its delay): after its wait the money-out
// model offers to wait, speed it up or cancel it; the replacement, confirmed with its fee line,
// takes the stuck one's nonce. A speed-up refunds the hash (a later press is refused by the
// contract); a cancellation costs only its transfer's gas, and a later press refunds the hash.
void NidoPaymentTest::stuckExitReplacedFromTheNest_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("speed-up") << false;
    QTest::newRow("cancel") << true;
}

void NidoPaymentTest::stuckExitReplacedFromTheNest()
{
    QFETCH(bool, cancel);
    Fixture fx;
    fx.fund(kOneBnb);
    fx.open();
    const QString hash = pay(fx.record, fx.keyring, 1);
    anvil(QStringLiteral("evm_increaseTime"), {7 * 24 * 3600 + 60});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    auto *salidas = qobject_cast<session::MoneyOut *>(fx.state->property("moneyOut").value<QObject *>());
    QVERIFY(salidas);
    QSignalSpy confirmar(salidas, &session::MoneyOut::confirmar);
    QSignalSpy pendiente(salidas, &session::MoneyOut::salidaPendiente);
    QSignalSpy reemplazo(salidas, &session::MoneyOut::confirmarReemplazo);
    QSignalSpy msg(salidas, &session::MoneyOut::message);
    // Priced at half the chain's price, and swallowed (each look sends the same bytes: swallowed too).
    front(QStringLiteral("sandbox_fault"), {QJsonObject{{"method", "eth_gasPrice"}, {"kind", "result"},
                                                        {"value", toWeiHex(chain::u256(500'000'000ULL))}}});
    front(QStringLiteral("sandbox_fault"), {QJsonObject{{"method", "eth_sendRawTransaction"}, {"kind", "result"},
                                                        {"value", QStringLiteral("0x") + QString(64, u'8')}}});
    salidas->reembolsarHash(hash, 1);
    QVERIFY(pump(fx.clock, [&] { return !confirmar.isEmpty(); }, 30000));
    salidas->responderConfirmacion(true);
    QVERIFY(pump(fx.clock, [&] { return !pendiente.isEmpty(); }, 60000, 1000ms));
    QVERIFY2(pendiente.first().at(1).toString().contains(game::replacementOfferText()),
             qPrintable(pendiente.first().at(1).toString()));
    QVERIFY(msg.isEmpty());   // the dialog says it, not a message
    front(QStringLiteral("sandbox_clearFaults"));
    const QString address = fx.record.publicAddress;
    const auto mined = [&] { return anvil(QStringLiteral("eth_getTransactionCount"), {address, QStringLiteral("latest")}).toString(); };
    QCOMPARE(mined(), QStringLiteral("0x1"));   // the payment alone

    salidas->reemplazarSalida(cancel);
    QVERIFY(pump(fx.clock, [&] { return !reemplazo.isEmpty(); }, 30000));
    QCOMPARE(reemplazo.first().at(0).toString(), cancel ? QStringLiteral("Cancelar transacción") : QStringLiteral("Acelerar transacción"));
    const QString texto = reemplazo.first().at(1).toString();
    QVERIFY2(texto.contains(QStringLiteral("a 1 gwei")), qPrintable(texto));
    if (cancel)
        QVERIFY2(texto.endsWith(QStringLiteral("⛽ Comisión máxima de red: 0.00002 BNB")), qPrintable(texto));
    salidas->responderReemplazo(true);
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty(); }, 30000));
    QVERIFY2(msg.last().at(0).toString().startsWith(QStringLiteral("⏳ ")), qPrintable(msg.last().at(0).toString()));
    QVERIFY(pump(fx.clock, [&] { return mined() == QStringLiteral("0x2"); }, 20000));

    // A later press settles both records and goes on: refused for a refunded hash, refunded
    // for a cancelled one.
    msg.clear();
    confirmar.clear();
    salidas->reembolsarHash(hash, 1);
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty() || !confirmar.isEmpty(); }, 30000));
    if (!cancel) {
        QCOMPARE(confirmar.size(), 0);
        QCOMPARE(msg.first().at(0).toString(), game::exitRefusalText(QStringLiteral("hash ya utilizado")));
        return;
    }
    QCOMPARE(confirmar.size(), 1);
    salidas->responderConfirmacion(true);
    QVERIFY(pump(fx.clock, [&] { return !msg.isEmpty(); }, 60000));
    QCOMPARE(msg.first().at(0).toString(), game::exitDoneText(game::ExitKind::HashRefund));
    QCOMPARE(mined(), QStringLiteral("0x3"));
    QCOMPARE(pendiente.size(), 1);
}

// The endpoint health hint on the sandbox chain: the front's faults make the selected endpoint
// fail, from the nest screen's client and from another screen's; at the third failure in a row
// the other built-in endpoint is asked eth_chainId and, when it answers the app's chain, offered
// in a message. The selection never moves by itself.
#include "session/endpoint_model.h"

#include "game/endpoint_health.h"
#include "game/testing/devchain_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using session::EndpointModel;

namespace {

const QString kAddress = QStringLiteral("0x00000000000000000000000000000000000000a1");

// The built-in endpoints of this run: the front, and the same front under another path (a
// second endpoint with the same trust).
QString primary() { return rpcUrl(); }
QString backup() { return rpcUrl() + QStringLiteral("/respaldo"); }

// One eth_getBalance through `client`; true when it answered.
bool balanceOk(rpc::RpcClient *client)
{
    std::optional<bool> ok;
    client->getBalance(kAddress, [&](Result<chain::u256> r) { ok = r.ok(); });
    if (!QTest::qWaitFor([&] { return ok.has_value(); }, 30000))
        qFatal("getBalance timed out");
    return *ok;
}

qint64 chainIdCalls()
{
    return call(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_chainId")).toInteger();
}

} // namespace

class EndpointHintChainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void thirdFailureSuggestsAnEndpointThatAnswers();
    void noHintWithoutAGoodAnswer_data();
    void noHintWithoutAGoodAnswer();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<EndpointModel> m_model;
    quint64 m_use = 0;
};

void EndpointHintChainTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    if (!cfg)
        QFAIL(qPrintable(cfg.errorText()));
    AppConfig c = *cfg;
    c.defaultRpcUrls = {primary(), backup()};
    AppConfig::setCurrent(c);   // before the shared health is first made
}

void EndpointHintChainTest::init()
{
    clearFaults();
    EndpointModel::Options o;
    o.keyringService = uniqueService("endpoint-hint");
    o.preferencesFile = m_dir.filePath(QStringLiteral("prefs-%1.ini").arg(QTest::currentDataTag()));
    o.rpcTimeout = std::chrono::seconds(10);
    m_model = std::make_unique<EndpointModel>(o);
    m_use = m_model->attach();
    QSignalSpy ready(m_model.get(), &EndpointModel::clientReady);
    m_model->loadList();
    m_model->initialize();
    QVERIFY(ready.wait(15000));
    QCOMPARE(m_model->selectedUrl(), primary());
    // A success ends any streak an earlier case left.
    QVERIFY(balanceOk(m_model->client()));
    QCOMPARE(game::EndpointHealth::shared().fallosSeguidos(), 0);
    QVERIFY(m_model->sugerenciaRpc().isEmpty());
}

void EndpointHintChainTest::cleanup()
{
    clearFaults();
    m_model.reset();
}

void EndpointHintChainTest::thirdFailureSuggestsAnEndpointThatAnswers()
{
    QSignalSpy messages(m_model.get(), &EndpointModel::message);
    QSignalSpy hintChanged(m_model.get(), &EndpointModel::sugerenciaChanged);
    // Another screen's client of the same endpoint (as the baskets screen makes its own).
    std::unique_ptr<rpc::RpcClient> other(game::makeChainClient(primary(), nullptr, std::chrono::seconds(10), nullptr));

    fault(kindFault(QStringLiteral("eth_getBalance"), QStringLiteral("html")));
    call(QStringLiteral("sandbox_resetStats"));
    QVERIFY(!balanceOk(m_model->client()));
    QVERIFY(!balanceOk(other.get()));
    QCOMPARE(game::EndpointHealth::shared().fallosSeguidos(), 2);
    QTest::qWait(300);
    QCOMPARE(chainIdCalls(), 0);   // no probe before the third failure
    QVERIFY(m_model->sugerenciaRpc().isEmpty());

    QVERIFY(!balanceOk(m_model->client()));
    QVERIFY(QTest::qWaitFor([&] { return !m_model->sugerenciaRpc().isEmpty(); }, 15000));
    QCOMPARE(m_model->sugerenciaRpc(), nido::normalizarRpcUrl(backup()));
    QCOMPARE(chainIdCalls(), 1);   // the other built-in endpoint only, not the failing one
    QVERIFY(!hintChanged.isEmpty());
    QCOMPARE(messages.count(), 1);
    const QString text = messages.first().at(0).toString();
    QVERIFY2(text.contains(backup()) && text.contains(QStringLiteral("3 veces")), qPrintable(text));

    // Only a suggestion: the selection and its client stay.
    QCOMPARE(m_model->selectedUrl(), primary());
    QCOMPARE(m_model->client()->url(), QUrl(primary()));

    // Further failures keep the hint without saying it again; one answer ends it.
    QVERIFY(!balanceOk(m_model->client()));
    QCOMPARE(messages.count(), 1);
    clearFaults();
    QVERIFY(balanceOk(other.get()));
    QVERIFY(m_model->sugerenciaRpc().isEmpty());
    QCOMPARE(m_model->selectedUrl(), primary());
}

void EndpointHintChainTest::noHintWithoutAGoodAnswer_data()
{
    QTest::addColumn<QJsonObject>("probeFault");
    QTest::newRow("answers another chain") << QJsonObject{{QStringLiteral("method"), QStringLiteral("eth_chainId")},
                                                          {QStringLiteral("kind"), QStringLiteral("result")},
                                                          {QStringLiteral("value"), QStringLiteral("0x61")}};
    QTest::newRow("does not answer") << kindFault(QStringLiteral("eth_chainId"), QStringLiteral("close"));
}

void EndpointHintChainTest::noHintWithoutAGoodAnswer()
{
    QFETCH(QJsonObject, probeFault);
    QSignalSpy messages(m_model.get(), &EndpointModel::message);
    fault(probeFault);
    fault(kindFault(QStringLiteral("eth_getBalance"), QStringLiteral("html")));
    for (int i = 0; i < game::EndpointHealth::kFallosSeguidos; ++i)
        QVERIFY(!balanceOk(m_model->client()));
    QVERIFY(QTest::qWaitFor([&] { return m_model->sondeosPendientes() == 0; }, 30000));
    QCOMPARE(game::EndpointHealth::shared().fallosSeguidos(), 3);
    QVERIFY(m_model->sugerenciaRpc().isEmpty());
    QCOMPARE(messages.count(), 0);
    QCOMPARE(m_model->selectedUrl(), primary());
}

QTEST_MAIN(EndpointHintChainTest)
#include "endpoint_hint_chain_test.moc"

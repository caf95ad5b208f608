// One read of the contract's player records on the sandbox chain, through the HTTPS front: a
// page as the contract keeps it for one eth_call, the failures that ask nothing (a bad wallet, a
// guard already gone, no client), the endpoint's refusals and unreadable answers, and a guard or
// the client going while the answer is on its way.
#include "game/records_read.h"

#include "game/testing/devchain_support.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace zumbelo::game;

namespace {

// The value `task` ends with, the event loop running meanwhile.
template <typename T>
T finish(QCoro::Task<T> task, int limitMs = 30000)
{
    std::optional<T> out;
    // Named, so that its captures outlive the coroutine.
    auto body = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto running = body();
    if (!QTest::qWaitFor([&] { return out.has_value(); }, limitMs))
        qFatal("the read did not end");
    return std::move(*out);
}

// The error of `r`, or nothing (QVERIFY2 builds its text whatever the outcome).
template <typename T>
QByteArray why(const Result<T> &r)
{
    return r ? QByteArray() : r.errorText().toUtf8();
}

int ethCalls() { return call(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_call")).toInt(); }

} // namespace

class RecordsReadTest : public QObject {
    Q_OBJECT

    store::Keyring m_keyring{uniqueService("records-read")};
    wallet::WalletData m_w;
    QString m_hash;
    int m_canasta = 0;
    QPointer<rpc::RpcClient> m_client;

    rpc::RpcClient *newClient() { return game::makeChainClient(rpcUrl(), nullptr, std::chrono::seconds(10), nullptr); }

private slots:
    void initTestCase()
    {
        auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
        QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
        AppConfig::setCurrent(*cfg);
        clearFaults();
        m_w = *wallet::createWalletData();
        fund(m_w.publicAddress, kOneBnb);
        kwrite(m_keyring, QStringLiteral("privateKey"), m_w.privateKey);
        m_hash = pay(m_w, m_keyring, 1);
        m_canasta = freeBasket(1);
        QVERIFY(enterDirectly(m_w, m_hash, 1, m_canasta));
    }
    void init()
    {
        clearFaults();
        call(QStringLiteral("sandbox_resetStats"));
        m_client = newClient();
    }
    void cleanup()
    {
        clearFaults();
        delete m_client.data();
    }

    // The wallet's one payment and one entry, each page for one eth_call; a page past the total
    // is empty and still says the total.
    void pagesAsTheContractKeepsThem()
    {
        QObject guard;
        const auto pagos = finish(records::leerPagosDe(m_client, contractAddress(), m_w.publicAddress, 0,
                                                       records::kMaximoPagina, &guard));
        QVERIFY2(pagos, why(pagos).constData());
        QCOMPARE(pagos->total, quint64(1));
        QCOMPARE(pagos->items.size(), 1);
        QCOMPARE(pagos->items[0].hashPago, m_hash);
        QCOMPARE(pagos->items[0].nido, 1);
        QCOMPARE(pagos->items[0].estado, 1);
        QCOMPARE(pagos->items[0].canasta, m_canasta);

        // The address in capitals reads the same records.
        const auto entradas = finish(records::leerEntradasDe(m_client, contractAddress(),
                                                             QStringLiteral("0x") + m_w.publicAddress.mid(2).toUpper(),
                                                             0, records::kMaximoPagina, &guard));
        QVERIFY2(entradas, why(entradas).constData());
        QCOMPARE(entradas->total, quint64(1));
        QCOMPARE(entradas->items.size(), 1);
        QCOMPARE(entradas->items[0].hashPago, m_hash);
        QCOMPARE(entradas->items[0].canasta, m_canasta);
        QVERIFY(entradas->items[0].numero >= 1 && entradas->items[0].numero <= 10);

        const auto past = finish(records::leerEntradasDe(m_client, contractAddress(), m_w.publicAddress, 1, 1, &guard));
        QVERIFY2(past, why(past).constData());
        QCOMPARE(past->total, quint64(1));
        QVERIFY(past->items.isEmpty());
        QCOMPARE(ethCalls(), 3);
    }

    // What fails before the call asks the endpoint nothing.
    void failuresThatAskNothing_data()
    {
        QTest::addColumn<QString>("wallet");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<bool>("withGuard");
        QTest::addColumn<QString>("error");   // empty: any error
        QTest::newRow("wallet not an address") << "0x1234" << true << true << QString();
        QTest::newRow("guard already gone") << "" << true << false << "Operación cancelada";
        QTest::newRow("no client") << "" << false << true << "Sin cliente RPC.";
        QTest::newRow("neither: the guard decides") << "" << false << false << "Operación cancelada";
    }
    void failuresThatAskNothing()
    {
        QFETCH(QString, wallet);
        QFETCH(bool, withClient);
        QFETCH(bool, withGuard);
        QFETCH(QString, error);
        if (wallet.isEmpty())
            wallet = m_w.publicAddress;
        QPointer<rpc::RpcClient> client = withClient ? m_client : nullptr;
        QObject guard;
        QObject *g = withGuard ? &guard : nullptr;
        const auto pagos = finish(records::leerPagosDe(client, contractAddress(), wallet, 0, 1, g));
        const auto entradas = finish(records::leerEntradasDe(client, contractAddress(), wallet, 0, 1, g));
        QVERIFY(!pagos && !entradas);
        QCOMPARE(pagos.errorText(), entradas.errorText());
        if (!error.isEmpty())
            QCOMPARE(pagos.errorText(), error);
        QCOMPARE(ethCalls(), 0);
    }

    // The endpoint's refusal comes back as it said it; an answer that is not the page asked for
    // (after the wallet's only entry) is refused. One request each.
    void answersThatFail_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("contains");
        QTest::newRow("refused") << rpcErrorFault(QStringLiteral("eth_call"), -32000, QStringLiteral("header not found"))
                                 << "header not found";
        QTest::newRow("too short") << QJsonObject{{"method", "eth_call"}, {"kind", "result"}, {"value", "0x1234"}}
                                   << "Respuesta inesperada";
        // The wallet's real first page, answered to a call for the page after it.
        const QJsonValue firstPage = call(
            QStringLiteral("eth_call"),
            {QJsonObject{{QStringLiteral("to"), contractAddress()},
                         {QStringLiteral("data"), chain::toHex(*records::entradasDeCall(m_w.publicAddress, 0, 1))}},
             QStringLiteral("latest")});
        QTest::newRow("the page of another window")
            << QJsonObject{{"method", "eth_call"}, {"kind", "result"}, {"value", firstPage}}
            << "Respuesta inesperada";
    }
    void answersThatFail()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, contains);
        testsupport::fault(fault);
        const auto entradas = finish(records::leerEntradasDe(m_client, contractAddress(), m_w.publicAddress, 1, 1, m_client));
        QVERIFY(!entradas);
        QVERIFY2(entradas.errorText().contains(contains), why(entradas).constData());
        QCOMPARE(ethCalls(), 1);
    }

    // The guard going while the answer is delayed ends the read at once, cancelled; so does the
    // client itself going when it is the guard (a closed client never calls back).
    void goneWhileAsking_data()
    {
        QTest::addColumn<bool>("clientIsTheGuard");
        QTest::newRow("guard destroyed") << false;
        QTest::newRow("client destroyed") << true;
    }
    void goneWhileAsking()
    {
        QFETCH(bool, clientIsTheGuard);
        testsupport::fault(QJsonObject{{"method", "eth_call"}, {"kind", "delay"}, {"ms", 5000}});
        auto *guard = new QObject;
        QObject *g = clientIsTheGuard ? static_cast<QObject *>(m_client.data()) : guard;
        QTimer::singleShot(200, [&] {
            if (clientIsTheGuard) {
                m_client->close();
                delete m_client;
            } else {
                delete guard;
                guard = nullptr;
            }
        });
        QElapsedTimer t;
        t.start();
        const auto pagos = finish(records::leerPagosDe(m_client, contractAddress(), m_w.publicAddress, 0, 1, g));
        QVERIFY(!pagos);
        QCOMPARE(pagos.errorText(), QStringLiteral("Operación cancelada"));
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        delete guard;
    }
};

QTEST_GUILESS_MAIN(RecordsReadTest)
#include "records_read_test.moc"

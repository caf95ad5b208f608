// The client against a real node: the local devchain (anvil behind a loopback HTTPS front).
#include "rpc/app_client.h"
#include "rpc/classify.h"
#include "rpc/client.h"
#include "rpc/contract.h"

#include "chain/hex.h"
#include "chain/transaction.h"
#include "wallet/keys.h"
#include "wallet/os_random.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::rpc;

namespace {

// Runs one asynchronous operation to its completion (or a test failure after `ms`).
template <typename T, typename Start>
Result<T> await(Start start, int ms = 20000)
{
    // Shared with the callback, because after a timeout the operation may still complete; its late
    // write then lands in storage that is still alive.
    auto got = std::make_shared<std::optional<Result<T>>>();
    start([got](Result<T> r) { *got = std::move(r); });
    QElapsedTimer t;
    t.start();
    // qWait keeps the event loop turning, which network replies and queued callbacks need in order
    // to arrive at all.
    while (!got->has_value() && t.elapsed() < ms)
        QTest::qWait(20);
    if (!got->has_value())
        return Error{QStringLiteral("no completion within %1 ms").arg(ms)};
    return std::move(**got);
}

// Gives an empty string on success, so errorText is read from failed results alone; the uninstall
// poll below relies on that empty string too.
QString describe(const auto &r) { return r.ok() ? QString() : r.errorText(); }

} // namespace

// Qt Test runs the slots in declaration order, and they build on each other. initTestCase makes
// the client and a funded key, signedTransactionIsMined deploys the emitter and records its
// address and block, and the view and subscription tests use both. Moving a slot can break the
// later ones, or the checks that expect an untouched balance or counter.
class NodeTest : public QObject {
    Q_OBJECT
    QJsonObject m_chain;
    quint64 chainId() const { return quint64(m_chain.value("chainId").toInteger()); }
    RpcClient *m_client = nullptr;
    std::optional<wallet::PrivateKey> m_key;
    std::optional<chain::Abi> m_emitterAbi;
    QByteArray m_emitterCode;
    // Empty until signedTransactionIsMined has succeeded; the tests that need it check this first.
    QString m_emitter;
    quint64 m_deployBlock = 0;

    // Plain JSON-RPC to anvil itself, for the test's own set-up calls.
    QJsonValue anvil(const QString &method, const QJsonArray &params)
    {
        // A separate manager and URL, so that set-up does not depend on the RpcClient under test.
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(m_chain.value("anvilUrl").toString()));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = nam.post(req, QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}})
                                                 .toJson(QJsonDocument::Compact));
        QElapsedTimer t;
        t.start();
        while (!reply->isFinished() && t.elapsed() < 10000)
            QTest::qWait(10);
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        // An error reply or a timeout leaves no "result", which gives an Undefined value. That
        // differs from Null, so the callers' comparison with Null fails as it should.
        return o.value("result");
    }

    Result<Receipt> waitMined(const QString &hash)
    {
        QElapsedTimer t;
        t.start();
        // The clock is read between polls only. A single await may itself take 20 s, so the worst
        // case comes close to 40 s.
        while (t.elapsed() < 20000) {
            auto r = await<std::optional<Receipt>>([&](auto done) { m_client->getTransactionReceipt(hash, done); });
            if (!r)
                return r.error();
            // An empty optional is no error: the transaction has no receipt yet and is asked for
            // again after 100 ms.
            if (r->has_value())
                return **r;
            QTest::qWait(100);
        }
        return Error{QStringLiteral("not mined")};
    }

    // Prices, estimates, signs and sends, stopping at the first error. Without `to` the
    // transaction creates a contract and `data` is its creation code. A returned hash does not
    // mean it was mined; waitMined tells that.
    Result<QString> send(std::optional<QByteArray> to, const QByteArray &data)
    {
        auto price = await<chain::u256>([&](auto done) { m_client->gasPrice(done); });
        if (!price)
            return price.error();
        CallRequest est;
        est.from = m_key->address();
        // Empty text stands for "no recipient" here, while the transaction below carries the
        // optional itself.
        est.to = to ? chain::toHex(*to) : QString();
        est.data = data;
        auto gas = await<chain::u256>([&](auto done) { m_client->estimateGas(est, done); });
        if (!gas)
            return gas.error();
        chain::LegacyTransaction tx;
        tx.gasPrice = *price;
        // A fifth more than the estimate: 21000 becomes 25200. The multiplication has to come
        // first, as 12 / 10 alone would be 1 in integers.
        tx.gasLimit = *gas * 12 / 10;
        tx.to = to;
        tx.data = data;
        return await<QString>([&](auto done) { m_client->sendTransaction(tx, *m_key, chainId(), done); });
    }

private slots:
    // Runs once before the tests; if a check fails here, Qt Test runs none of them.
    void initTestCase()
    {
        QFile f(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
        QVERIFY2(f.open(QIODevice::ReadOnly), "ZUMBELO_DEVCHAIN must name the devchain descriptor");
        m_chain = QJsonDocument::fromJson(f.readAll()).object();
        const auto ca = QSslCertificate::fromPath(m_chain.value("caCertificate").toString());
        // fromPath gives an empty list for a path it cannot read, so a wrong descriptor fails here
        // and not later as a TLS error.
        QCOMPARE(ca.size(), 1);
        ClientOptions options;
        options.extraCaCertificates = ca;
        m_client = new RpcClient(QUrl(m_chain.value("rpcUrl").toString()), options, this);

        // A fresh wallet of our own: other tests may use the chain at the same time.
        for (int i = 0; i < 8 && !m_key; ++i) {
            QByteArray secret(32, '\0');
            // fillRange counts 32-bit words: 8 of them fill the 32 bytes.
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
            // fromBytes can refuse a value, and then the loop draws a new one.
            if (auto k = wallet::PrivateKey::fromBytes(secret))
                m_key = *k;
        }
        QVERIFY(m_key);
        QCOMPARE(anvil("anvil_setBalance", {m_key->address(), "0x56bc75e2d63100000"}), QJsonValue(QJsonValue::Null));

        QFile e(QStringLiteral(ZUMBELO_RPC_TESTDATA "/emitter.json"));
        QVERIFY(e.open(QIODevice::ReadOnly));
        const QJsonObject compiled = QJsonDocument::fromJson(e.readAll()).object();
        // The array goes back to JSON text because Abi::fromJson parses text.
        auto abi = chain::Abi::fromJson(QJsonDocument(compiled.value("abi").toArray()).toJson());
        QVERIFY(abi.ok());
        m_emitterAbi = *abi;
        m_emitterCode = chain::fromHex(compiled.value("bytecode").toString()).value();
    }

    void balanceOfTheFundedWallet()
    {
        auto b = await<chain::u256>([&](auto done) { m_client->getBalance(m_key->address(), done); });
        QVERIFY2(b.ok(), qPrintable(describe(b)));
        // The same amount as the 0x56bc75e2d63100000 set in initTestCase, 10^20 wei or 100 ether.
        // It is exact only while this wallet has not yet paid for gas.
        QCOMPARE(*b, chain::u256("100000000000000000000"));
    }

    // Sending returns before the block exists: the receipt is polled for.
    void signedTransactionIsMined()
    {
        auto hash = send(std::nullopt, m_emitterCode);
        QVERIFY2(hash.ok(), qPrintable(describe(hash)));
        // 66 characters: "0x" and two hex digits for each of the 32 bytes.
        QVERIFY(hash->startsWith("0x") && hash->size() == 66);
        auto receipt = waitMined(*hash);
        QVERIFY2(receipt.ok(), qPrintable(describe(receipt)));
        QCOMPARE(receipt->status, std::optional<bool>(true));
        QCOMPARE(receipt->transactionHash, *hash);
        // Checked before the block number is dereferenced for m_deployBlock.
        QVERIFY(receipt->blockNumber.has_value());
        QVERIFY(!receipt->contractAddress.isEmpty());
        m_emitter = receipt->contractAddress;
        m_deployBlock = *receipt->blockNumber;

        auto raw = await<QJsonValue>([&](auto done) { m_client->getTransactionReceiptRaw(*hash, done); });
        QVERIFY(raw.ok());
        // The raw receipt keeps the node's own "0x1", which the typed one above has turned into a
        // bool.
        QCOMPARE(raw->toObject().value("status").toString(), QStringLiteral("0x1"));

        // The same nonce again: the node's own code and message come through.
        chain::LegacyTransaction again;
        // The deployment was this fresh wallet's first transaction and used nonce 0, so reusing it
        // must be refused.
        again.nonce = 0;
        again.gasPrice = 1000000000;
        again.gasLimit = 21000;
        again.to = m_key->addressBytes();
        auto refused = await<QString>([&](auto done) { m_client->sendTransaction(again, *m_key, chainId(), done); });
        QVERIFY(!refused.ok());
        // Only the start of the code is fixed, so -32000 and -32003 would both match.
        QVERIFY2(refused.errorText().startsWith("JSON-RPC error -3") && refused.errorText().contains("nonce too low"),
                 qPrintable(refused.errorText()));
    }

    void viewsAndReverts()
    {
        QVERIFY(!m_emitter.isEmpty());
        Contract emitter(*m_emitterAbi, m_emitter, m_client);
        auto count = await<QList<chain::AbiValue>>([&](auto done) { emitter.callView("count", {}, done); });
        QVERIFY2(count.ok(), qPrintable(describe(count)));
        QCOMPARE(count->size(), 1);
        // Still zero because no ping has been sent; the subscription test that sends one has to
        // stay after this.
        QCOMPARE(count->first().toNumber(), chain::u256(0));

        auto failing = await<QList<chain::AbiValue>>([&](auto done) { emitter.callView("failView", {}, done); });
        QVERIFY(!failing.ok());
        QVERIFY2(failing.errorText().contains("execution reverted: siempre falla"), qPrintable(failing.errorText()));

        CallRequest est;
        est.from = m_key->address();
        est.to = m_emitter;
        // The call is only estimated, never sent, so the revert shows up without a transaction
        // being mined.
        est.data = emitter.encode("fail", {chain::AbiValue::string("hash ya utilizado")}).value();
        auto gas = await<chain::u256>([&](auto done) { m_client->estimateGas(est, done); });
        QVERIFY(!gas.ok());
        QVERIFY2(gas.errorText().contains("execution reverted: hash ya utilizado"), qPrintable(gas.errorText()));
        // Feeds the classifier the full text produced against a real node, prefix included, and
        // not just the bare reason.
        QCOMPARE(classifyEntryFailure(gas.errorText()), 3);
    }

    void subscriptionDeliversThenUninstalls()
    {
        QVERIFY(!m_emitter.isEmpty());
        Contract emitter(*m_emitterAbi, m_emitter, m_client);
        // The callbacks write to these lists by reference. They are declared before `sub`, so they
        // are destroyed after it.
        QList<Log> logs;
        QStringList errors;
        auto sub = emitter.subscribeEvent(
            "Ping", [&](const Log &l) { logs << l; }, [&](const Error &e) { errors << e.text; });
        // The id is empty until the filter is installed. Pinging earlier could lose the log, since
        // a filter reports only what comes after its installation.
        QTRY_VERIFY_WITH_TIMEOUT(!sub->filterId().isEmpty(), 10000);
        // Kept as a copy, to ask the node about this filter after the subscription has been
        // cancelled.
        const QString id = sub->filterId();

        auto hash = send(chain::fromHex(m_emitter).value(), emitter.encode("ping", {chain::AbiValue::string("hola")}).value());
        QVERIFY2(hash.ok(), qPrintable(describe(hash)));
        QTRY_COMPARE_WITH_TIMEOUT(logs.size(), 1, 15000);
        QVERIFY(errors.isEmpty());
        const Log log = logs.first();
        // Only the log's side is lowered, so this also expects the receipt to have given the
        // address in lower case.
        QCOMPARE(log.address.toLower(), m_emitter);
        QCOMPARE(log.transactionHash, *hash);
        QVERIFY(log.blockNumber.has_value());
        auto values = emitter.decodeEvent("Ping", log);
        QVERIFY2(values.ok(), qPrintable(describe(values)));
        QCOMPARE(values->size(), 3);
        QCOMPARE(values->at(0).toNumber(), chain::u256(1));
        // Addresses compare as raw bytes, which leaves letter case out of it.
        QCOMPARE(values->at(1).toBytes(), m_key->addressBytes());
        QCOMPARE(values->at(2).toString(), QStringLiteral("hola"));

        sub->cancel();
        QVERIFY(!sub->isActive());
        // The uninstall travels on its own; once it has reached the node the id is unknown.
        QString last;
        QElapsedTimer t;
        t.start();
        // While the filter still exists the request succeeds and `last` is empty, so the loop goes
        // on until the node rejects the id or 10 s pass.
        while (t.elapsed() < 10000 && !last.contains("filter not found")) {
            auto r = await<QJsonValue>([&](auto done) { m_client->request("eth_getFilterChanges", {id}, done); });
            last = describe(r);
            QTest::qWait(100);
        }
        QVERIFY2(last.contains("filter not found"), qPrintable(last));
        QTest::qWait(2500);
        // The wait before this gives a stray poll time to deliver; still one log means nothing
        // arrived after cancel() and the ping was not reported twice.
        QCOMPARE(logs.size(), 1);

        // The backup search: from a block, up to the latest.
        auto past = await<QList<Log>>([&](auto done) { emitter.getEventLogs("Ping", m_deployBlock, done); });
        QVERIFY2(past.ok(), qPrintable(describe(past)));
        QCOMPARE(past->size(), 1);
        QCOMPARE(past->first().transactionHash, *hash);
        // Starting at the log's own block must still find it: `fromBlock` is inclusive.
        past = await<QList<Log>>([&](auto done) { emitter.getEventLogs("Ping", *log.blockNumber, done); });
        QVERIFY(past.ok());
        QCOMPARE(past->size(), 1);
    }

    void gameContractView()
    {
        QFile f(QStringLiteral(ZUMBELO_ROOT "/assets/contract_abi.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        auto abi = chain::Abi::fromJson(f.readAll());
        QVERIFY(abi.ok());
        Contract game(*abi, m_chain.value("contractAddress").toString(), m_client);
        auto price = await<QList<chain::AbiValue>>(
            [&](auto done) { game.callView("precioNido", {chain::AbiValue::number(1)}, done); });
        QVERIFY2(price.ok(), qPrintable(describe(price)));
        // 10^16 wei, which is 0.01 ether.
        QCOMPARE(price->first().toNumber(), chain::u256("10000000000000000"));
        auto bad = await<QList<chain::AbiValue>>(
            [&](auto done) { game.callView("precioNido", {chain::AbiValue::number(4)}, done); });
        QVERIFY(!bad.ok());
        // Only the prefix is compared, so the contract may word its reason freely.
        QVERIFY2(bad.errorText().startsWith("JSON-RPC error 3: execution reverted: "), qPrintable(bad.errorText()));
    }

    // The sandbox's client trusts the sandbox's authority alone, and reaches the node with it.
    void sandboxTrustReachesTheNode()
    {
        AppConfig sandbox;
        sandbox.caCertificate = m_chain.value("caCertificate").toString();
        sandbox.trustedRpcUrl = m_chain.value("rpcUrl").toString();
        const QUrl url(sandbox.trustedRpcUrl);
        RpcClient client(url, clientOptionsFor(url, {}, sandbox));
        // The lists are compared whole, so one additional authority would fail this.
        QCOMPARE(client.sslConfiguration().caCertificates(), QSslCertificate::fromPath(sandbox.caCertificate));
        // Needs a real TLS connection, which shows that the configured authority is enough.
        auto id = await<quint64>([&](auto done) { client.chainId(done); });
        QVERIFY2(id.ok(), qPrintable(describe(id)));
        QCOMPARE(*id, chainId());
    }

    // A transaction signed for another chain (BNB Smart Chain's 56, its testnet's 97) is refused
    // before it leaves; one for the devchain's own goes through.
    // The node itself cannot tell (anvil answers a chain-97 transaction with a hash and keeps
    // nothing), so the front's request counts show what reached it.
    void transactionForAnotherChainIsNotSent()
    {
        auto sends = [&]() -> int {
            auto stats = await<QJsonValue>([&](auto done) { m_client->request("sandbox_stats", {}, done); });
            // -1 marks a failed query, so the check on `before` can tell it from a count of zero.
            return stats ? stats->toObject().value("eth_sendRawTransaction").toInt() : -1;
        };
        // A wallet of its own, so nonce 0 is right whatever m_key has already sent.
        QByteArray secret(32, '\0');
        wallet::fillOsRandom(secret.data(), secret.size());
        secret[0] = 0x11; // below the curve order
        auto key = wallet::PrivateKey::fromBytes(secret);
        QVERIFY(key.ok());
        QCOMPARE(anvil("anvil_setBalance", {key->address(), "0x56bc75e2d63100000"}), QJsonValue(QJsonValue::Null));
        chain::LegacyTransaction tx;
        tx.nonce = 0;
        tx.gasPrice = 1000000000;
        tx.gasLimit = 21000;
        tx.to = m_key->addressBytes();
        tx.value = 1;

        ClientOptions options;
        options.extraCaCertificates = QSslCertificate::fromPath(m_chain.value("caCertificate").toString());
        RpcClient client(QUrl(m_chain.value("rpcUrl").toString()), options);
        const int before = sends();
        QVERIFY(before >= 0);
        for (const quint64 other : {quint64(56), quint64(97)}) {
            // Signed outside the client, so sendRawTransaction has only the bytes to learn the
            // chain from. The sendTransaction call below covers the other way in, where the chain
            // id is an argument.
            const QByteArray foreign = chain::signLegacyTransaction(tx, other, *key).value();
            auto refused = await<QString>([&](auto done) { client.sendRawTransaction(foreign, done); });
            QVERIFY(!refused.ok());
            QCOMPARE(refused.errorText(), wrongChainText(chainId(), other));
            QCOMPARE(classifyPaymentFailure(refused.errorText(), true), 6);
            QCOMPARE(classifyEntryFailure(refused.errorText()), 9);
            auto signedHere = await<QString>([&](auto done) { client.sendTransaction(tx, *key, other, done); });
            QCOMPARE(signedHere.errorText(), wrongChainText(chainId(), other));
        }
        // Two chains tried in two ways make four attempts, and none of them may have raised the
        // front's count.
        QCOMPARE(sends(), before);

        // The same nonce 0 works here because the refused transactions never used it up.
        const QByteArray forHere = chain::signLegacyTransaction(tx, chainId(), *key).value();
        auto sent = await<QString>([&](auto done) { client.sendRawTransaction(forHere, done); });
        QVERIFY2(sent.ok(), qPrintable(describe(sent)));
        QCOMPARE(sends(), before + 1);
        auto receipt = waitMined(*sent);
        QVERIFY2(receipt.ok(), qPrintable(describe(receipt)));
        QCOMPARE(receipt->status, std::optional<bool>(true));
    }

    void closingWithRequestsInFlightRunsNoCallback()
    {
        ClientOptions options;
        options.extraCaCertificates = QSslCertificate::fromPath(m_chain.value("caCertificate").toString());
        // No parent, because the test deletes the client itself further down.
        auto *client = new RpcClient(QUrl(m_chain.value("rpcUrl").toString()), options);
        int called = 0;
        client->getBalance(m_key->address(), [&](Result<chain::u256>) { ++called; });
        client->gasPrice([&](Result<chain::u256>) { ++called; });
        // Closed before the event loop has turned, so both requests are still unanswered.
        client->close();
        // Turning the loop gives a late callback its chance to run; without this the zero would
        // prove nothing.
        QTest::qWait(1000);
        QCOMPARE(called, 0);
        // A request made on a client already closed must stay silent as well, also through the
        // deletion that follows.
        client->getBalance(m_key->address(), [&](Result<chain::u256>) { ++called; });
        delete client;
        QTest::qWait(300);
        QCOMPARE(called, 0);
    }
};

// Supplies a QCoreApplication without a GUI, which the networking and the event loop here depend
// on. The .moc include is needed because the Q_OBJECT class lives in a .cpp.
QTEST_GUILESS_MAIN(NodeTest)
#include "node_test.moc"

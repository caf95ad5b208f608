// The client against a scripted loopback HTTPS node: request ids, deferred completions,
// closing, per-client trust, subscriptions driven by a manual clock, nonce filling, the retries
// of reads after transient faults (waits measured on the manual clock).
#include "rpc/app_client.h"
#include "rpc/classify.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "testsupport/https_server.h"

#include "chain/hex.h"
#include "chain/transaction.h"
#include "wallet/keys.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::rpc;
using namespace zumbelo::rpc::test;

namespace {

// Yields 0x plus 64 copies of c, the length of a 32-byte word in hex. The same helper serves as
// log topic, transaction hash and receipt argument, so a value is recognised by its repeated
// digit.
QString topic(char c) { return QStringLiteral("0x") + QString(64, QLatin1Char(c)); }

// Address, data, hash and log index are the same in each log built here; t and the block number
// alone differ. Tests therefore tell logs apart by their first topic.
QJsonObject logJson(char t, int block)
{
    return QJsonObject{{"address", "0x00000000000000000000000000000000000000c0"},
                       {"topics", QJsonArray{topic(t)}},
                       {"data", "0x01"},
                       {"blockNumber", chain::toQuantity(block)},
                       {"transactionHash", topic('e')},
                       {"logIndex", "0x0"}};
}

// One view function, doble(uint256), and one event, Hecho, with an indexed uint256. contractHandle
// also asks for "triple" and "Nada", which have to stay absent from this text because it expects
// those lookups to fail.
const char kAbi[] =
    "[{\"type\":\"function\",\"name\":\"doble\",\"stateMutability\":\"view\","
    "\"inputs\":[{\"name\":\"x\",\"type\":\"uint256\"}],\"outputs\":[{\"name\":\"\",\"type\":\"uint256\"}]},"
    "{\"type\":\"event\",\"name\":\"Hecho\",\"anonymous\":false,"
    "\"inputs\":[{\"name\":\"x\",\"type\":\"uint256\",\"indexed\":true}]}]";

} // namespace

// Qt Test runs the private slots in order, initTestCase first, and calls a slot ending in _data to
// supply the rows of its namesake. Each test starts its own server and builds its own clients; the
// certificate and its directory are the only state they share, and they are written once.
class ClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Empty until initTestCase fills it. The tests and options() dereference it without a check,
    // which holds because Qt Test skips the remaining tests when initTestCase fails.
    std::optional<TestCertificate> m_cert;

    // Options for a client that accepts the test server's certificate. Tests that measure waits or
    // drive polling pass a ManualClock, which must outlive the client since only its pointer is
    // stored here; the others leave the clock null.
    ClientOptions options(Clock *clock = nullptr) const
    {
        ClientOptions o;
        o.extraCaCertificates = {m_cert->certificate};
        o.timeout = std::chrono::milliseconds(5000);
        o.clock = clock;
        return o;
    }

private slots:
    // The directory has to be usable before the certificate is made in it. It lives as long as the
    // test object, so appTrustFollowsTheProfile can still read cert.pem from it later.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cert = TestCertificate::make(m_dir.path());
        QVERIFY(m_cert);
    }

    // Checks two things: numbering restarts at 1 for each client, and destroying a client drops
    // its outstanding requests without calling back.
    void idsCountFromOnePerClient()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        int answered = 0;
        for (int round = 0; round < 2; ++round) {
            RpcClient client(server.url(), options());
            // Reading the next id must not use it up: the last client of this test still sends 1,
            // 2, 3, and each round here starts at 1 again.
            QCOMPARE(client.nextRequestId(), 1);
            for (int i = 0; i < 3; ++i)
                client.request("eth_chainId", {}, [&](Result<QJsonValue> r) { answered += r.ok(); });
        }
        // Both clients were destroyed with their requests in flight: nothing may answer.
        QTest::qWait(300);
        QCOMPARE(answered, 0);

        RpcClient client(server.url(), options());
        // Requests of the two destroyed clients may have reached the server during the wait.
        // Without clearing them, their ids would mix with the ones checked below.
        server.requests.clear();
        for (int i = 0; i < 3; ++i)
            client.request("eth_chainId", {}, [&](Result<QJsonValue> r) { answered += r.ok(); });
        QTRY_COMPARE(answered, 3);
        QList<qint64> ids;
        for (const auto &r : server.requests)
            ids << r.value("id").toInteger();
        // Parallel connections can deliver the three requests in any order, so the ids are
        // compared as a sorted set of values and not by arrival.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, QList<qint64>({1, 2, 3}));
        QCOMPARE(server.requests.first().value("jsonrpc").toString(), QStringLiteral("2.0"));
    }

    // Each typed call is checked from both ends: the callback sees the decoded result, and the
    // server's record shows the params that were sent.
    void typedCallsSendTheirParams()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        // Answers are chosen by method, not by order of arrival. The last one serves both the
        // balance and the transaction count, as both are hex quantities.
        server.handler = [](const QJsonObject &req) {
            const QString m = req.value("method").toString();
            if (m == "eth_call")
                return Answer::result(req, "0x00ff");
            // A JSON null result is how a node reports that it has no receipt yet. The callback
            // below expects success with an empty optional, not an error.
            if (m == "eth_getTransactionReceipt")
                return Answer::result(req, QJsonValue());
            // 0xde0b6b3a7640000 is 10^18, the decimal number that the balance callback compares
            // with.
            return Answer::result(req, "0xde0b6b3a7640000");
        };
        RpcClient client(server.url(), options());
        int done = 0;
        // A failed QCOMPARE inside a callback returns from the callback only. The increment is
        // then skipped, so the wait for four completions fails as well.
        client.getBalance("0xab", [&](Result<chain::u256> r) {
            QCOMPARE(*r, chain::u256("1000000000000000000"));
            ++done;
        });
        client.getTransactionCount("0xab", [&](Result<chain::u256> r) { done += r.ok(); });
        // The first and last fields of the request are left empty, and the check on eth_call below
        // expects them to be absent from the JSON object, which holds just "to" and "data".
        client.call({{}, "0xc0", QByteArray::fromHex("1234"), {}}, [&](Result<QByteArray> r) {
            QCOMPARE(*r, QByteArray::fromHex("00ff"));
            ++done;
        });
        client.getTransactionReceipt(topic('1'), [&](Result<std::optional<Receipt>> r) {
            QVERIFY(r.ok() && !r->has_value());
            ++done;
        });
        QTRY_COMPARE(done, 4);
        // Requests travel over parallel connections: find each by its method.
        auto params = [&](const QString &method) {
            for (const auto &r : server.requests) {
                if (r.value("method").toString() == method)
                    return r.value("params").toArray();
            }
            // An empty array for a method that was never sent makes the comparison fail with a
            // readable difference.
            return QJsonArray();
        };
        QCOMPARE(params("eth_getBalance"), QJsonArray({"0xab", "latest"}));
        // The count is asked at "pending" while the balance uses "latest". Counting pending
        // transactions lets a new one get a nonce after those still waiting to be mined.
        QCOMPARE(params("eth_getTransactionCount"), QJsonArray({"0xab", "pending"}));
        QCOMPARE(params("eth_call"), QJsonArray({QJsonObject{{"to", "0xc0"}, {"data", "0x1234"}}, "latest"}));
    }

    // Covers both sides of close(): a request already at the server and one made afterwards.
    // Neither callback may run, and the second request must not reach the server.
    void closeAbortsWithoutCallbacks()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        // The server withholds its answer, so the first request is certain to be still in flight
        // when close() is called.
        server.handler = [](const QJsonObject &) { return Answer::of(Answer::Kind::Silent); };
        RpcClient client(server.url(), options());
        int called = 0;
        client.request("eth_chainId", {}, [&](Result<QJsonValue>) { ++called; });
        // Waiting for the request to arrive first makes sure that close() aborts something really
        // sent and not merely queued.
        QTRY_COMPARE(server.requests.size(), 1);
        client.close();
        client.request("eth_chainId", {}, [&](Result<QJsonValue>) { ++called; });
        QVERIFY(client.isClosed());
        QTest::qWait(300);
        QCOMPARE(called, 0);
        QCOMPARE(server.requests.size(), 1);
    }

    // Deleting the client from its own completion is allowed, so the client must not touch its
    // members after calling back.
    void callbackMayDestroyTheClient()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        auto *client = new RpcClient(server.url(), options());
        // QPointer becomes null when the object it watches is destroyed, which lets the test wait
        // for the deletion without touching the freed client.
        QPointer<RpcClient> guard(client);
        int called = 0;
        // Whichever answer comes first destroys the client; the other must never be delivered.
        auto destroy = [&](Result<QJsonValue>) {
            ++called;
            delete client;
        };
        client->request("eth_chainId", {}, destroy);
        client->request("eth_chainId", {}, destroy);
        QTRY_VERIFY(guard.isNull());
        // Time for the second answer to arrive. If it were delivered, the callback would count 2
        // and delete the client a second time.
        QTest::qWait(200);
        QCOMPARE(called, 1);
    }

    // An extra certificate authority is trusted by the client it was given to, and no other.
    void trustIsPerClient()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        RpcClient trusting(server.url(), options());
        // Default options, without the test certificate, so the handshake has to fail against this
        // server.
        ClientOptions plain;
        RpcClient other(server.url(), plain);
        std::optional<Result<QJsonValue>> a, b, c;
        trusting.request("eth_chainId", {}, [&](Result<QJsonValue> r) { a = r; });
        QTRY_VERIFY(a.has_value());
        other.request("eth_chainId", {}, [&](Result<QJsonValue> r) { b = r; });
        QTRY_VERIFY(b.has_value());
        trusting.request("eth_chainId", {}, [&](Result<QJsonValue> r) { c = r; });
        QTRY_VERIFY(c.has_value());
        QVERIFY(a->ok());
        QVERIFY(!b->ok());
        QVERIFY2(b->errorText().startsWith("SocketException: TLS handshake failed"), qPrintable(b->errorText()));
        QVERIFY(c->ok());
    }

    // The app's clients: the sandbox endpoint trusts the sandbox's authority alone, every other
    // URL the system's; an unreadable sandbox certificate trusts nothing.
    void appTrustFollowsTheProfile()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        QTemporaryDir otherDir;
        // A second authority that did not issue this server's certificate. It stands in the base
        // options below, where any trace of it in the result would show that the profile failed to
        // replace it.
        const auto otherCa = TestCertificate::make(otherDir.path());
        QVERIFY(otherCa);
        AppConfig sandbox;
        sandbox.caCertificate = m_dir.path() + "/cert.pem";
        // The sandbox's trust applies to this URL alone; the cases below change only the port or
        // only the host name and must lose it.
        sandbox.trustedRpcUrl = server.url().toString();
        // Turns the asynchronous request into a blocking one by running the event loop until the
        // completion arrives or the wait runs out.
        auto ask = [](RpcClient &client) {
            std::optional<Result<QJsonValue>> got;
            client.request("eth_chainId", {}, [&](Result<QJsonValue> r) { got = r; });
            // QTRY_VERIFY returns from the enclosing function without a value when it fails. The
            // inner lambda gives it a void function to leave, as ask itself returns a Result.
            [&] { QTRY_VERIFY(got.has_value()); }();
            return got ? *got : Result<QJsonValue>(Error{QStringLiteral("no completion")});
        };

        ClientOptions base;
        base.timeout = std::chrono::milliseconds(4321);
        base.extraCaCertificates = {otherCa->certificate}; // replaced by the profile's trust
        // The trust settings come from the profile while the remaining options come from base: the
        // unusual time-out of 4321 ms must survive, and otherCa must be gone.
        const ClientOptions own = clientOptionsFor(server.url(), base, sandbox);
        QVERIFY(own.extraCaCertificatesOnly);
        QCOMPARE(own.extraCaCertificates, QList<QSslCertificate>{m_cert->certificate});
        QCOMPARE(own.timeout, std::chrono::milliseconds(4321));
        RpcClient sandboxClient(server.url(), own);
        // The client's TLS configuration must hold exactly this one certificate, which proves that
        // the system's list was left out and not merely extended.
        QCOMPARE(sandboxClient.sslConfiguration().caCertificates(), QList<QSslCertificate>{m_cert->certificate});
        QVERIFY(ask(sandboxClient).ok());

        // Same host on another port, another host name, the real profile: the system's list.
        QUrl otherPort = server.url();
        // Picks 1, or 2 if the server itself listens on 1, so the port is sure to differ from the
        // trusted one.
        otherPort.setPort(server.serverPort() == 1 ? 2 : 1);
        QUrl otherHost = server.url();
        // Another name for the loopback host. The trusted URL is matched by its host name, so this
        // one does not qualify.
        otherHost.setHost("localhost");
        for (const auto &[url, config] : {std::pair{otherPort, sandbox}, std::pair{otherHost, sandbox},
                                          std::pair{server.url(), AppConfig::mainnet()}}) {
            const ClientOptions o = clientOptionsFor(url, base, config);
            QVERIFY(!o.extraCaCertificatesOnly);
            // An empty list shows that otherCa from base is dropped here too: a caller's extra
            // authorities do not get through clientOptionsFor.
            QVERIFY(o.extraCaCertificates.isEmpty());
        }
        // The options are put to use against the same server that sandboxClient has just reached.
        // With the real profile its certificate has to be refused.
        RpcClient realProfile(server.url(), clientOptionsFor(server.url(), base, AppConfig::mainnet()));
        const auto refused = ask(realProfile);
        QVERIFY2(refused.errorText().startsWith("SocketException: TLS handshake failed"), qPrintable(refused.errorText()));

        // Only another authority: this server's certificate is refused.
        ClientOptions onlyOther;
        onlyOther.extraCaCertificates = {otherCa->certificate};
        onlyOther.extraCaCertificatesOnly = true;
        RpcClient wrongCa(server.url(), onlyOther);
        QCOMPARE(wrongCa.sslConfiguration().caCertificates(), QList<QSslCertificate>{otherCa->certificate});
        QVERIFY(ask(wrongCa).errorText().startsWith("SocketException: TLS handshake failed"));

        // With an unreadable file the "only" flag stays set beside an empty list. Falling back to
        // the system's authorities would widen the trust, so the handshake must fail instead.
        sandbox.caCertificate = m_dir.path() + "/missing.pem";
        const ClientOptions unreadable = clientOptionsFor(server.url(), base, sandbox);
        QVERIFY(unreadable.extraCaCertificatesOnly);
        QVERIFY(unreadable.extraCaCertificates.isEmpty());
        RpcClient trustsNothing(server.url(), unreadable);
        QVERIFY(trustsNothing.sslConfiguration().caCertificates().isEmpty());
        QVERIFY(ask(trustsNothing).errorText().startsWith("SocketException: TLS handshake failed"));
    }

    // Follows one subscription through its life by counting requests: 1 installs the filter, 2 to
    // 5 poll it, 6 installs it again, 7 polls the new one and 8 uninstalls it. Each scripted
    // answer belongs to one of those polls.
    void subscriptionPollsDeliversAndUninstalls()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        // Scripted answers for successive polls, taken from the front. Plain function pointers
        // suffice because the lambdas capture nothing; once the list is empty, a poll gets an
        // empty array.
        QList<Answer (*)(const QJsonObject &)> polls;
        int filters = 0;
        server.handler = [&](const QJsonObject &req) {
            const QString m = req.value("method").toString();
            // Each installation gets a new id, 0xf1 and then 0xf2, so the test can tell whether
            // later polls use the reinstalled filter.
            if (m == "eth_newFilter")
                return Answer::result(req, QStringLiteral("0xf%1").arg(++filters));
            if (m == "eth_uninstallFilter")
                return Answer::result(req, true);
            if (m == "eth_getFilterChanges" && !polls.isEmpty())
                return polls.takeFirst()(req);
            return Answer::result(req, QJsonArray());
        };
        // Four polls in order: two good logs; an error that leaves the filter alive; a mix of a
        // removed, a good and a malformed log; and the error that means the filter is gone.
        polls << [](const QJsonObject &req) { return Answer::result(req, QJsonArray{logJson('1', 5), logJson('2', 6)}); }
              << [](const QJsonObject &req) { return Answer::error(req, -32000, "backend busy"); }
              << [](const QJsonObject &req) {
                     QJsonObject removed = logJson('9', 6);
                     removed.insert("removed", true);
                     return Answer::result(req, QJsonArray{removed, logJson('3', 7), QJsonObject{{"bad", 1}}});
                 }
              << [](const QJsonObject &req) { return Answer::error(req, -32000, "filter not found"); };

        // Declared before the client so that it is destroyed after it; the client holds a pointer
        // to the clock.
        ManualClock clock;
        RpcClient client(server.url(), options(&clock));
        QStringList delivered;
        QStringList errors;
        LogFilter f;
        f.address = "0xc0";
        f.topics = {topic('a')};
        // Keeps the first three characters of the topic, so topic('1') is recorded as "0x1" and
        // the order of delivery can be read from the list.
        auto sub = client.subscribeLogs(
            f, [&](const Log &l) { delivered << l.topics.first().left(3); },
            [&](const Error &e) { errors << e.text; });
        // The clock may move only after the filter id has arrived. Before that there is no filter
        // to poll, and the request counts below would not fit.
        QTRY_COMPARE(sub->filterId(), QStringLiteral("0xf1"));
        QCOMPARE(server.requests[0].value("params").toArray().first().toObject(),
                 (QJsonObject{{"address", "0xc0"}, {"topics", QJsonArray{topic('a')}}}));

        // Advances one polling interval of 2000 ms and waits for the total number of requests so
        // far. The extra 50 ms of real time lets the answer be handled, so the next poll is
        // scheduled before the clock moves again.
        auto tick = [&](int expectRequests) {
            clock.advance(std::chrono::milliseconds(2000));
            QTRY_COMPARE(server.requests.size(), expectRequests);
            QTest::qWait(50);
        };
        // A single timer is waiting after the installation: the next poll.
        QCOMPARE(clock.pendingCount(), 1);
        tick(2);
        QTRY_COMPARE(delivered, QStringList({"0x1", "0x2"}));
        tick(3); // poll error: reported, polling goes on
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains("-32000: backend busy"));
        QVERIFY(sub->isActive());
        // The malformed entry comes last in its array and costs only itself. The error count goes
        // to 2 and the log with topic 3 is still delivered.
        tick(4); // a removed log is skipped, a malformed one reported, the good one delivered
        QTRY_COMPARE(errors.size(), 2);
        QCOMPARE(delivered, QStringList({"0x1", "0x2", "0x3"}));
        QVERIFY(errors[1].startsWith("FormatException"));
        tick(5); // the node forgot the filter
        QTRY_COMPARE(errors.size(), 3);
        QVERIFY(errors[2].contains("filter not found"));
        // Reinstalling takes an interval of its own: this tick sends eth_newFilter, and polling
        // with 0xf2 resumes on the following one.
        tick(6); // installed again
        QCOMPARE(server.requests[5].value("method").toString(), QStringLiteral("eth_newFilter"));
        QTRY_COMPARE(sub->filterId(), QStringLiteral("0xf2"));
        tick(7);
        QCOMPARE(server.requests[6].value("params").toArray(), QJsonArray({"0xf2"}));

        // cancel() makes the handle inactive at once, while the request to remove the filter from
        // the node goes out in the background.
        sub->cancel();
        QVERIFY(!sub->isActive());
        QTRY_COMPARE(server.requests.size(), 8);
        QCOMPARE(server.requests[7].value("method").toString(), QStringLiteral("eth_uninstallFilter"));
        QCOMPARE(server.requests[7].value("params").toArray(), QJsonArray({"0xf2"}));
        // Five polling intervals pass. A timer left behind by cancel() would raise the count above
        // 8.
        clock.advance(std::chrono::milliseconds(10000));
        QTest::qWait(200);
        QCOMPARE(server.requests.size(), 8);
        QCOMPARE(delivered.size(), 3);
    }

    // An error on installing is final, in contrast to an error on polling: it is reported once,
    // the handle becomes inactive and no second attempt follows however far the clock moves.
    void refusedFilterEndsTheSubscription()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        server.handler = [](const QJsonObject &req) { return Answer::error(req, -32601, "Method not found"); };
        ManualClock clock;
        RpcClient client(server.url(), options(&clock));
        QStringList errors;
        auto sub = client.subscribeLogs({}, [](const Log &) {}, [&](const Error &e) { errors << e.text; });
        QTRY_COMPARE(errors, QStringList({"JSON-RPC error -32601: Method not found"}));
        QVERIFY(!sub->isActive());
        clock.advance(std::chrono::milliseconds(10000));
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 1);
    }

    // The filter id is not known yet when cancel() is called. The subscription has to wait for it
    // and then uninstall the filter, or the node would keep one that nobody polls.
    void cancelWhileInstallingRemovesTheFilter()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        server.handler = [](const QJsonObject &req) {
            // Both branches are wrapped in QJsonValue because the conditional operator needs a
            // common type for a string and a boolean.
            return Answer::result(req, req.value("method") == "eth_newFilter" ? QJsonValue("0xaa") : QJsonValue(true));
        };
        ManualClock clock;
        RpcClient client(server.url(), options(&clock));
        int delivered = 0;
        auto sub = client.subscribeLogs({}, [&](const Log &) { ++delivered; });
        // No event loop has run since subscribeLogs, so the answer to eth_newFilter cannot have
        // been handled yet.
        sub->cancel();
        // Drops the caller's handle as well: the clean-up must not depend on the caller keeping
        // it.
        sub.reset();
        QTRY_COMPARE(server.methods(), QStringList({"eth_newFilter", "eth_uninstallFilter"}));
        QCOMPARE(server.requests[1].value("params").toArray(), QJsonArray({"0xaa"}));
        clock.advance(std::chrono::milliseconds(10000));
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 2);
    }

    // Destroys the client while a poll is unanswered. The filter must still be removed from the
    // node, and the handle, which outlives the client, must report itself inactive.
    void closeUninstallsAndSilencesSubscriptions()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        int polls = 0;
        server.handler = [&](const QJsonObject &req) {
            const QString m = req.value("method").toString();
            if (m == "eth_newFilter")
                return Answer::result(req, "0xbb");
            // The counter rises only for polls, as && stops at other methods. The first poll makes
            // it 1 and falls through to the next branch, which returns a log; from the second on
            // the poll stays unanswered.
            if (m == "eth_getFilterChanges" && ++polls > 1)
                return Answer::of(Answer::Kind::Silent);
            if (m == "eth_getFilterChanges")
                return Answer::result(req, QJsonArray{logJson('1', 1)});
            return Answer::result(req, true);
        };
        ManualClock clock;
        auto *client = new RpcClient(server.url(), options(&clock));
        int delivered = 0;
        auto sub = client->subscribeLogs({}, [&](const Log &) { ++delivered; });
        QTRY_COMPARE(sub->filterId(), QStringLiteral("0xbb"));
        clock.advance(std::chrono::milliseconds(2000));
        QTRY_COMPARE(delivered, 1);
        clock.advance(std::chrono::milliseconds(2000));
        // Three requests are the installation and two polls. Reaching that number shows that the
        // second poll has arrived at the server.
        QTRY_COMPARE(server.requests.size(), 3);
        // The second poll is in flight when the client goes away.
        delete client;
        QVERIFY(!sub->isActive());
        // The uninstall request is sent although the client no longer exists, so it cannot be tied
        // to the client's lifetime.
        QTRY_COMPARE(server.methods().last(), QStringLiteral("eth_uninstallFilter"));
        clock.advance(std::chrono::milliseconds(10000));
        QTest::qWait(200);
        QCOMPARE(delivered, 1);
        QCOMPARE(server.methods().count("eth_getFilterChanges"), 2);
    }

    // Exercises a Contract over a real client: view calls, event subscriptions, and failures found
    // locally before any request. These last must be reported as late as an answer from the node
    // would be.
    void contractHandle()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        // The handler captures this string by reference, so assigning to it later changes what the
        // node answers from then on.
        QString callResult = chain::toHex(chain::toWord(42));
        server.handler = [&](const QJsonObject &req) {
            if (req.value("method") == "eth_newFilter")
                return Answer::result(req, "0x1");
            return Answer::result(req, callResult);
        };
        ManualClock clock;
        RpcClient client(server.url(), options(&clock));
        auto abi = chain::Abi::fromJson(QByteArray(kAbi));
        QVERIFY(abi.ok());
        Contract contract(*abi, "0x00000000000000000000000000000000000000AB", &client);
        // The address was given with AB in capitals and comes back in lower case.
        QCOMPARE(contract.address(), QStringLiteral("0x00000000000000000000000000000000000000ab"));

        // Runs a view call to its end and also fails it if the callback came before callView
        // returned. Callers may rely on no completion running inside the call itself.
        auto view = [&](const QString &name, const QList<chain::AbiValue> &args) -> Result<QList<chain::AbiValue>> {
            // The three values are shared and captured by copy, so a callback arriving after the
            // wait has been given up still writes to live memory and not to this lambda's dead
            // locals.
            auto got = std::make_shared<std::optional<Result<QList<chain::AbiValue>>>>();
            auto returned = std::make_shared<bool>(false);
            auto early = std::make_shared<bool>(false);
            contract.callView(name, args, [=](Result<QList<chain::AbiValue>> r) {
                *early = !*returned;
                *got = std::move(r);
            });
            *returned = true;
            QElapsedTimer t;
            t.start();
            // Waits by hand for up to 5 seconds because the QTRY macros cannot return a Result on
            // failure.
            while (!got->has_value() && t.elapsed() < 5000)
                QTest::qWait(10);
            if (!got->has_value())
                return Error{"no completion"};
            if (*early)
                return Error{"completed inside the call"};
            return **got;
        };
        // The server does not compute anything: it answers 42 whatever the argument. The checks
        // below establish that 21 was encoded into the call data.
        auto r = view("doble", {chain::AbiValue::number(21)});
        QVERIFY(r.ok());
        QCOMPARE(r->first().toNumber(), chain::u256(42));
        const QJsonObject sent = server.requests.last().value("params").toArray().first().toObject();
        QCOMPARE(sent.value("to").toString(), contract.address());
        QCOMPARE(sent.value("data").toString(), chain::toHex(contract.encode("doble", {chain::AbiValue::number(21)}).value()));

        // Fails on looking up the name in the ABI. It goes through the same helper, so the
        // deferral is checked for local errors as well.
        r = view("triple", {chain::AbiValue::number(1)});
        QVERIFY(!r.ok() && r.errorText().contains("La función triple no existe"));
        // Text where the ABI wants a uint256 cannot be encoded.
        r = view("doble", {chain::AbiValue::string("x")});
        QVERIFY(!r.ok());
        callResult = "0x"; // a node that gives no data, e.g. no contract at the address
        r = view("doble", {chain::AbiValue::number(1)});
        QVERIFY(!r.ok());

        QStringList errors;
        // The handle for an unknown event is returned already inactive rather than null, so a
        // caller can use it without a check. The error follows through the event loop.
        auto ended = contract.subscribeEvent("Nada", [](const Log &) {}, [&](const Error &e) { errors << e.text; });
        QVERIFY(!ended->isActive());
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains("Nada"));
        auto live = contract.subscribeEvent("Hecho", [](const Log &) {});
        QTRY_COMPARE(live->filterId(), QStringLiteral("0x1"));
        // The filter carries the event's topic alone: the indexed argument x is left unrestricted.
        QCOMPARE(server.requests.last().value("params").toArray().first().toObject().value("topics").toArray(),
                 QJsonArray({contract.eventTopic("Hecho").value()}));

        // Once the client is closed, not even a local failure is reported.
        client.close();
        int late = 0;
        contract.callView("triple", {}, [&](Result<QList<chain::AbiValue>>) { ++late; });
        QTest::qWait(100);
        QCOMPARE(late, 0);
    }

    // Sends twice with one client, first without a nonce and then with one. The raw bytes that
    // reach the server are decoded to see what was really signed.
    void sendTransactionFillsTheNonce()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        QByteArray sentRaw;
        server.handler = [&](const QJsonObject &req) {
            const QString m = req.value("method").toString();
            if (m == "eth_getTransactionCount")
                return Answer::result(req, "0x7");
            if (m == "eth_chainId")
                return Answer::result(req, "0x38");
            // Whatever is neither a count nor a chain id is taken to be the raw send, whose first
            // param is the signed transaction in hex. Answering with its hash lets the callback's
            // value be checked against the bytes received.
            sentRaw = chain::fromHex(req.value("params").toArray().first().toString()).value();
            return Answer::result(req, chain::toHex(chain::transactionHash(sentRaw)));
        };
        auto key = wallet::PrivateKey::fromHex("0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
        QVERIFY(key.ok());
        RpcClient client(server.url(), options());
        chain::LegacyTransaction tx;
        tx.gasPrice = 1000000000;
        tx.gasLimit = 21000;
        tx.to = QByteArray(20, '\x11');
        tx.value = 5;

        // The order matters: the first pass pays for the chain check, and the second expects it to
        // be remembered by the same client. The nonce set in the second pass would also stay in tx
        // for any later one.
        for (const bool withNonce : {false, true}) {
            server.requests.clear();
            if (withNonce)
                tx.nonce = 3;
            std::optional<Result<QString>> hash;
            client.sendTransaction(tx, *key, 56, [&](Result<QString> r) { hash = r; });
            QTRY_VERIFY(hash.has_value());
            QVERIFY2(hash->ok(), hash->ok() ? "" : qPrintable(hash->errorText()));
            QCOMPARE(*hash->operator->(), chain::toHex(chain::transactionHash(sentRaw)));
            const auto decoded = chain::decodeLegacyTransaction(sentRaw);
            QVERIFY(decoded.ok());
            // 56 is the 0x38 that the node gives for eth_chainId, and also the id passed to
            // sendTransaction.
            QCOMPARE(decoded->chainId, std::optional<quint64>(56));
            QCOMPARE(decoded->from, key->addressBytes());
            if (withNonce) {
                // The chain id was checked by the first send: not asked again.
                QCOMPARE(server.methods(), QStringList({"eth_sendRawTransaction"}));
                QCOMPARE(*decoded->tx.nonce, chain::u256(3));
            } else {
                QCOMPARE(server.methods(),
                         QStringList({"eth_chainId", "eth_getTransactionCount", "eth_sendRawTransaction"}));
                // The nonce is asked for the address that belongs to the signing key; the
                // transaction itself carries no sender.
                QCOMPARE(server.requests[1].value("params").toArray(), QJsonArray({key->address(), "pending"}));
                // The node's count, 0x7, is used directly as the nonce: with nonces 0 to 6 taken,
                // 7 is the next.
                QCOMPARE(*decoded->tx.nonce, chain::u256(7));
            }
        }
    }

    // Before its first transaction a client asks the node's chain id, once; a transaction
    // for another chain, or a failed check, sends nothing.
    void chainIsCheckedBeforeSending_data()
    {
        QTest::addColumn<QString>("node");       // what eth_chainId gets
        QTest::addColumn<bool>("signedHere");    // sendTransaction (nonce unset) or sendRawTransaction
        QTest::addColumn<QString>("error");      // empty: sent
        QTest::addColumn<QStringList>("first");  // methods the first send causes
        QTest::addColumn<QStringList>("second"); // methods a second send causes
        // Node's chain first, transaction's second: 97 is the 0x61 that the "other chain" rows
        // answer, 56 is 0x38.
        const QString other = wrongChainText(97, 56);
        const QStringList none;
        QTest::newRow("same chain, raw") << "0x38" << false << QString() << QStringList{"eth_chainId", "eth_sendRawTransaction"}
                                         << QStringList{"eth_sendRawTransaction"};
        QTest::newRow("same chain, signed") << "0x38" << true << QString()
                                            << QStringList{"eth_chainId", "eth_getTransactionCount", "eth_sendRawTransaction"}
                                            << QStringList{"eth_getTransactionCount", "eth_sendRawTransaction"};
        // A mismatch is remembered like a match. The second send fails with the same text and
        // sends nothing, not even the question.
        QTest::newRow("other chain, raw") << "0x61" << false << other << QStringList{"eth_chainId"} << none;
        QTest::newRow("other chain, signed") << "0x61" << true << other << QStringList{"eth_chainId"} << none;
        // A check that failed says nothing about the chain, so it is not remembered: the second
        // send asks again. The next two rows expect the same after a lost connection and an
        // unreadable answer.
        QTest::newRow("check refused by the node") << "error" << false << "JSON-RPC error -32601: Method not found"
                                                   << QStringList{"eth_chainId"} << QStringList{"eth_chainId"};
        QTest::newRow("check cut off") << "close" << true << "SocketException: Connection closed"
                                       << QStringList{"eth_chainId"} << QStringList{"eth_chainId"};
        QTest::newRow("check answered badly") << "0xzz" << false << "FormatException: invalid quantity for eth_chainId"
                                              << QStringList{"eth_chainId"} << QStringList{"eth_chainId"};
        // Bytes that do not decode as a signed transaction are refused locally, before the chain
        // is asked, hence two empty lists.
        QTest::newRow("not a signed transaction") << "garbage" << false << "No se envió la transacción: " << none << none;
    }
    void chainIsCheckedBeforeSending()
    {
        QFETCH(QString, node);
        QFETCH(bool, signedHere);
        QFETCH(QString, error);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);

        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        server.handler = [&](const QJsonObject &req) {
            const QString m = req.value("method").toString();
            if (m == "eth_chainId") {
                if (node == "error")
                    return Answer::error(req, -32601, "Method not found");
                if (node == "close")
                    return Answer::of(Answer::Kind::Close);
                // In the remaining rows the column holds the answer itself, such as 0x38, 0x61 or
                // the invalid 0xzz.
                return Answer::result(req, node);
            }
            if (m == "eth_getTransactionCount")
                return Answer::result(req, "0x0");
            return Answer::result(req, topic('a'));
        };
        auto key = wallet::PrivateKey::fromHex("0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
        QVERIFY(key.ok());
        // The nonce is left unset so that sendTransaction has to ask for it. The raw branch below
        // signs a copy with nonce 0.
        chain::LegacyTransaction tx;
        tx.gasPrice = 1000000000;
        tx.gasLimit = 21000;
        tx.to = QByteArray(20, '\x11');
        RpcClient client(server.url(), options());
        // Sends once, through whichever path the row names, and waits for the result. The request
        // log is cleared first, so it afterwards shows just what this send caused.
        auto sendOnce = [&]() -> Result<QString> {
            server.requests.clear();
            std::optional<Result<QString>> got;
            if (signedHere) {
                client.sendTransaction(tx, *key, 56, [&](Result<QString> r) { got = r; });
            } else {
                chain::LegacyTransaction withNonce = tx;
                withNonce.nonce = 0;
                const QByteArray raw = node == "garbage" ? QByteArray::fromHex("c3010203")
                                                         : chain::signLegacyTransaction(withNonce, 56, *key).value();
                client.sendRawTransaction(raw, [&](Result<QString> r) { got = r; });
            }
            [&] { QTRY_VERIFY(got.has_value()); }();
            QTest::qWait(50); // anything sent after the completion would show up here
            return got ? *got : Result<QString>(Error{QStringLiteral("no completion")});
        };

        // Qt sends a request once more when the connection closes before any answer: count
        // each method once.
        auto methods = [&] {
            QStringList m = server.methods();
            m.removeDuplicates();
            return m;
        };
        const auto r1 = sendOnce();
        // Has to be read before the second sendOnce, which clears the server's log.
        QCOMPARE(methods(), first);
        const auto r2 = sendOnce();
        QCOMPARE(methods(), second);
        // Both sends must end alike, whether the second outcome comes from memory or from a new
        // check.
        for (const auto &r : {r1, r2}) {
            if (error.isEmpty()) {
                QVERIFY2(r.ok(), r.ok() ? "" : qPrintable(r.errorText()));
                QCOMPARE(*r, topic('a'));
            } else {
                QVERIFY(!r.ok());
                QVERIFY2(r.errorText().contains(error), qPrintable(r.errorText()));
            }
        }
        if (error == wrongChainText(97, 56)) {
            // The flows' tables: neither a connection, funds, rate nor revert case.
            QCOMPARE(classifyPaymentFailure(r1.errorText(), true), 6);
            QCOMPARE(classifyPaymentFailure(r1.errorText(), false), 6);
            QCOMPARE(classifyEntryFailure(r1.errorText()), 9);
        }
    }

    // Sends started together share one eth_chainId.
    void concurrentSendsAskTheChainOnce()
    {
        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        server.handler = [&](const QJsonObject &req) {
            if (req.value("method").toString() == "eth_chainId")
                return Answer::result(req, "0x38");
            return Answer::result(req, topic('a'));
        };
        auto key = wallet::PrivateKey::fromHex("0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
        chain::LegacyTransaction tx;
        tx.nonce = 1;
        tx.gasLimit = 21000;
        tx.to = QByteArray(20, '\x22');
        const QByteArray raw = chain::signLegacyTransaction(tx, 56, *key).value();
        RpcClient client(server.url(), options());
        int sent = 0;
        // The loop never returns to the event loop, so the second and third sends start before the
        // chain id can have arrived.
        for (int i = 0; i < 3; ++i)
            client.sendRawTransaction(raw, [&](Result<QString> r) { sent += r.ok(); });
        QTRY_COMPARE(sent, 3);
        QCOMPARE(server.methods().count("eth_chainId"), 1);
        QCOMPARE(server.methods().count("eth_sendRawTransaction"), 3);
    }

    // A read that meets a transient fault is asked again on the client's clock, at most twice;
    // other failures, sends and methods that are not reads are delivered at once.
    void readsRideOutTransientFaults_data()
    {
        QTest::addColumn<QString>("call");       // what the client is asked (see below)
        QTest::addColumn<QStringList>("faults"); // the answer to each attempt in turn; then a good one
        QTest::addColumn<int>("attempts");       // requests of that method (distinct ids)
        QTest::addColumn<QList<int>>("waits");   // ms waited on the clock before each retry
        QTest::addColumn<QString>("error");      // empty: success; else a fragment of the failure

        using W = QList<int>;
        const QStringList none;
        QTest::newRow("no fault: one request") << "blockNumber" << none << 1 << W{} << "";
        QTest::newRow("429 then an answer") << "blockNumber" << QStringList{"429"} << 2 << W{500} << "";
        // Three attempts are the limit, so the third 429 is not waited on and becomes the caller's
        // error.
        QTest::newRow("429 three times: the last 429") << "blockNumber" << QStringList{"429", "429", "429"} << 3
                                                       << W{500, 1500} << "HTTP 429: Too many requests";
        QTest::newRow("429 with the node's -32005, twice") << "call" << QStringList{"429 json", "429 json"} << 3
                                                           << W{500, 1500} << "";
        QTest::newRow("-32005 then an answer") << "call" << QStringList{"-32005"} << 2 << W{500} << "";
        QTest::newRow("-32005 three times") << "getBalance" << QStringList{"-32005", "-32005", "-32005"} << 3
                                            << W{500, 1500} << "JSON-RPC error -32005: daily request count exceeded";
        QTest::newRow("502 twice at eth_getLogs") << "getLogs" << QStringList{"502", "502"} << 3 << W{500, 1500} << "";
        QTest::newRow("closed connection") << "getBalance" << QStringList{"close"} << 2 << W{500} << "";
        QTest::newRow("reset connection") << "estimateGas" << QStringList{"reset"} << 2 << W{500} << "";
        QTest::newRow("closed connection three times") << "chainId" << QStringList{"close", "close", "close"} << 3
                                                       << W{500, 1500}
                                                       << "SocketException: Connection closed before full header was received";
        // The server's figure replaces the default: 1 second gives 1000 ms where the plain 429
        // waits 500.
        QTest::newRow("Retry-After 1") << "blockNumber" << QStringList{"429 after 1"} << 2 << W{1000} << "";
        // The cap applies to each wait separately: 60 s becomes 3000 ms both times.
        QTest::newRow("Retry-After 60: 3 s") << "blockNumber" << QStringList{"429 after 60", "429 after 60"} << 3
                                             << W{3000, 3000} << "";
        // Zero is a valid wait, distinct from a missing header. The retry still passes through the
        // clock but is due at once.
        QTest::newRow("Retry-After 0") << "blockNumber" << QStringList{"429 after 0"} << 2 << W{0} << "";
        // A date is not read as a number of seconds, so the first wait is the default 500 ms. The
        // second fault brings its own header, and 2 s gives 2000 ms. It also shows that 503 counts
        // as transient.
        QTest::newRow("Retry-After as a date: default wait") << "receipt" << QStringList{"429 after date", "503 after 2"}
                                                             << 3 << W{500, 2000} << "";
        // The method name decides about retrying, not the typed wrapper: request() gets the same
        // treatment for a read.
        QTest::newRow("request() of a read") << "request eth_getTransactionReceipt" << QStringList{"429", "502"} << 3
                                             << W{500, 1500} << "";
        QTest::newRow("request() of eth_getFilterChanges") << "request eth_getFilterChanges" << QStringList{"close"}
                                                           << 2 << W{500} << "";
        // Installing a filter changes the node's state, and a repeat could leave two filters
        // behind, so the first failure is delivered.
        QTest::newRow("request() of eth_newFilter") << "request eth_newFilter" << QStringList{"429"} << 1 << W{}
                                                    << "HTTP 429";
        QTest::newRow("request() of eth_uninstallFilter") << "request eth_uninstallFilter" << QStringList{"502"} << 1
                                                          << W{} << "HTTP 502";
        // After a 502 or a lost connection the client cannot know whether the node took the
        // transaction. In these send rows the caller learns of the failure after one attempt.
        QTest::newRow("send: 502") << "sendRaw" << QStringList{"502"} << 1 << W{} << "HTTP 502";
        QTest::newRow("send: closed connection") << "sendRaw" << QStringList{"close"} << 1 << W{}
                                                 << "SocketException: Connection closed";
        QTest::newRow("send: 429") << "sendRaw" << QStringList{"429"} << 1 << W{} << "HTTP 429";
        // A revert is the node's real answer to the call; asking again would give the same one.
        QTest::newRow("revert") << "call" << QStringList{"revert"} << 1 << W{}
                                << "JSON-RPC error 3: execution reverted: hash ya utilizado";
        QTest::newRow("-32000") << "estimateGas" << QStringList{"-32000"} << 1 << W{} << "JSON-RPC error -32000: ";
        QTest::newRow("HTTP 404") << "blockNumber" << QStringList{"404"} << 1 << W{} << "HTTP 404";
        // A time-out is not repeated, so a silent node costs the caller one time-out and not
        // three.
        QTest::newRow("time-out") << "call" << QStringList{"silent"} << 1 << W{} << "TimeoutException";
    }
    // The handler plays the row's faults by attempt number while the main loop measures each wait
    // on the manual clock. At the end the attempts, the waits and the outcome are compared with
    // the row.
    void readsRideOutTransientFaults()
    {
        QFETCH(QString, call);
        QFETCH(QStringList, faults);
        QFETCH(int, attempts);
        QFETCH(QList<int>, waits);
        QFETCH(QString, error);

        const QHash<QString, QString> methods{
            {"blockNumber", "eth_blockNumber"},   {"call", "eth_call"},
            {"getBalance", "eth_getBalance"},     {"getLogs", "eth_getLogs"},
            {"estimateGas", "eth_estimateGas"},   {"chainId", "eth_chainId"},
            {"receipt", "eth_getTransactionReceipt"}, {"sendRaw", "eth_sendRawTransaction"}};
        // "request " is 8 characters long; what follows is the method name itself. A short name
        // missing from the table gives an empty string, caught by the next check.
        const QString method = call.startsWith("request ") ? call.mid(8) : methods.value(call);
        QVERIFY(!method.isEmpty());

        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        QList<qint64> ids; // the attempts at `method`, in order; Qt may send one request twice
        server.handler = [&](const QJsonObject &req) -> Answer {
            const QString m = req.value("method").toString();
            // A raw send asks the chain id first. It is answered without a fault and without
            // counting, unless eth_chainId is the method under test.
            if (m == "eth_chainId" && method != m)
                return Answer::result(req, "0x38");
            if (m != method)
                return Answer::error(req, -32601, "Method not found");
            const qint64 id = req.value("id").toInteger();
            // Each attempt by the client has a new id, while a request that Qt repeats by itself
            // keeps its id. Looking up the position by id gives such a repeat the same fault again
            // instead of using up the next one.
            if (!ids.contains(id))
                ids << id;
            const qsizetype attempt = ids.indexOf(id);
            // With faults {429, 502}, attempt 0 gets the 429, attempt 1 the 502, and attempt 2 is
            // past the end and gets a good answer.
            const QString fault = attempt < faults.size() ? faults[attempt] : QString();
            auto tooMany = [](const QByteArray &retryAfter) {
                Answer a = Answer::raw(429, "text/plain", "slow down");
                a.headers << "Retry-After: " + retryAfter;
                return a;
            };
            if (fault == "429")
                return Answer::raw(429, "text/plain", "slow down");
            if (fault == "429 json")
                return Answer::raw(429, "application/json",
                                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32005,"message":"limit exceeded"}})");
            // "429 after " has 10 characters, so mid(10) leaves the number of seconds. The word
            // "date" is replaced by an HTTP date.
            if (fault.startsWith("429 after "))
                return tooMany(fault == "429 after date" ? "Wed, 21 Oct 2026 07:28:00 GMT" : fault.mid(10).toLatin1());
            if (fault == "503 after 2") {
                Answer a = Answer::raw(503, "text/html", "<html>Service Unavailable</html>");
                a.headers << "Retry-After: 2";
                return a;
            }
            if (fault == "502")
                return Answer::raw(502, "text/html", "<html>Bad Gateway</html>");
            if (fault == "404")
                return Answer::raw(404, "text/html", "<html>Not Found</html>");
            if (fault == "-32005")
                return Answer::error(req, -32005, "daily request count exceeded");
            if (fault == "-32000")
                return Answer::error(req, -32000, "gas required exceeds allowance");
            if (fault == "revert")
                return Answer::error(req, 3, "execution reverted: hash ya utilizado");
            if (fault == "close")
                return Answer::of(Answer::Kind::Close);
            if (fault == "reset")
                return Answer::of(Answer::Kind::Reset);
            if (fault == "silent")
                return Answer::of(Answer::Kind::Silent);
            // A misspelt fault in a row stops the whole run here; otherwise it would be served as
            // a good answer.
            if (!fault.isEmpty())
                qFatal("unknown fault %s", qPrintable(fault));
            // From here on the answers are good ones, shaped to what each method's decoder
            // expects. The final 0x38 serves the methods that return a quantity.
            if (m == "eth_call")
                return Answer::result(req, "0x00ff");
            if (m == "eth_getLogs" || m == "eth_getFilterChanges")
                return Answer::result(req, QJsonArray{logJson('1', 5)});
            if (m == "eth_getTransactionReceipt")
                return Answer::result(req, QJsonValue());
            if (m == "eth_sendRawTransaction" || m == "eth_newFilter")
                return Answer::result(req, topic('a'));
            if (m == "eth_uninstallFilter")
                return Answer::result(req, true);
            return Answer::result(req, "0x38");
        };

        ManualClock clock;
        ClientOptions o = options(&clock);
        o.extraCaCertificatesOnly = true; // spares loading the system's list for every row
        // The time-out runs in real time and not on the manual clock, so it is shortened to keep
        // the row from lasting 5 seconds.
        if (faults.contains("silent"))
            o.timeout = std::chrono::milliseconds(300);
        RpcClient client(server.url(), o);
        std::optional<Result<void>> got;
        // Generic because the calls complete with different Result types. It keeps just success or
        // the error, which is all the rows compare.
        auto keep = [&got](const auto &r) { got = r ? Result<void>() : Result<void>(r.error()); };
        const CallRequest req{{}, "0x00000000000000000000000000000000000000c0", QByteArray::fromHex("1234"), {}};
        // One branch for each name used in the "call" column. All of them hand over the same
        // callback, so the loop below need not know which was taken.
        if (call == "blockNumber")
            client.blockNumber(keep);
        else if (call == "call")
            client.call(req, keep);
        else if (call == "getBalance")
            client.getBalance("0xab", keep);
        else if (call == "getLogs")
            client.getLogs({}, keep);
        else if (call == "estimateGas")
            client.estimateGas(req, keep);
        else if (call == "chainId")
            client.chainId(keep);
        else if (call == "receipt")
            client.getTransactionReceipt(topic('1'), keep);
        else if (call.startsWith("request "))
            client.request(method, {}, keep);
        else if (call == "sendRaw") {
            auto key = wallet::PrivateKey::fromHex("0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
            chain::LegacyTransaction tx;
            tx.nonce = 0;
            tx.gasPrice = 1000000000;
            tx.gasLimit = 21000;
            tx.to = QByteArray(20, '\x11');
            client.sendRawTransaction(chain::signLegacyTransaction(tx, 56, *key).value(), keep);
        }

        // Each wait before a retry is measured on the manual clock, in steps of 10 ms: the
        // retry is sent only once the clock has reached its time.
        QList<int> waited;
        // Allows one wait more than the client's limit, so a surplus retry shows up as an extra
        // entry in the comparison and does not keep the loop going.
        while (!got.has_value() && waited.size() <= RpcClient::kMaxRetries) {
            // Network traffic takes real time, so this waits until the request has either
            // completed or left a retry pending on the clock.
            QVERIFY(QTest::qWaitFor([&] { return got.has_value() || clock.pendingCount() > 0; }, 5000));
            if (got.has_value())
                break;
            int ms = 0;
            // Without this step a wait of 0 would be measured as 10 ms, since the loop below
            // counts a whole step before it looks again.
            clock.advance(std::chrono::milliseconds(0)); // what is due at once
            // A retry due after 500 ms stays pending for 49 steps and fires on the 50th, which
            // ends the loop with ms at 500. The limit of 10000 keeps a timer that is far too long
            // from holding up the test.
            while (clock.pendingCount() > 0 && ms < 10000) {
                clock.advance(std::chrono::milliseconds(10));
                ms += 10;
            }
            waited << ms;
        }
        QVERIFY(got.has_value());
        QTest::qWait(100); // a request sent after the completion would show up here
        // Distinct ids are counted, so a request repeated by Qt does not pass for a retry by the
        // client.
        QCOMPARE(ids.size(), attempts);
        QCOMPARE(waited, waits);
        // A completed call must leave no timer behind.
        QCOMPARE(clock.pendingCount(), 0);
        if (error.isEmpty()) {
            QVERIFY2(got->ok(), got->ok() ? "" : qPrintable(got->errorText()));
        } else {
            QVERIFY(!got->ok());
            QVERIFY2(got->errorText().contains(error), qPrintable(got->errorText()));
        }
    }

    // close() or destruction during the wait before a retry: nothing is sent or delivered.
    void closingCancelsARetryWait()
    {
        for (const bool destroy : {false, true}) {
            HttpsServer server(*m_cert);
            QVERIFY(server.start());
            server.handler = [](const QJsonObject &) { return Answer::raw(429, "text/plain", "slow down"); };
            ManualClock clock;
            auto *client = new RpcClient(server.url(), options(&clock));
            int called = 0;
            client->getTransactionReceipt(topic('1'), [&](Result<std::optional<Receipt>>) { ++called; });
            QTRY_COMPARE(clock.pendingCount(), 1);
            // Fires the first retry, whose wait is 500 ms. The server refuses it too, which puts
            // the client into its second wait, of 1500 ms.
            clock.advance(std::chrono::milliseconds(500)); // the first retry, refused in turn
            QTRY_COMPARE(server.requests.size(), 2);
            QTRY_COMPARE(clock.pendingCount(), 1);
            if (destroy)
                delete client;
            else
                client->close();
            // Compared directly and not with a QTRY macro: the timer has to be gone as soon as
            // close() or the destructor returns.
            QCOMPARE(clock.pendingCount(), 0);
            // Far beyond the 1500 ms still outstanding, so a retry that had survived would be sent
            // now and raise the count to 3.
            clock.advance(std::chrono::milliseconds(10000));
            QTest::qWait(200);
            QCOMPARE(called, 0);
            QCOMPARE(server.requests.size(), 2);
            // A closed client still exists and belongs to the test; in the other pass it has
            // already been deleted.
            if (!destroy)
                delete client;
        }
    }
};

// Supplies a main with a QCoreApplication, which gives the event loop that sockets and waits need
// without requiring a display. The moc file is included after it because a class with Q_OBJECT is
// defined in a source file here.
QTEST_GUILESS_MAIN(ClientTest)
#include "client_test.moc"

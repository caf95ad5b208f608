// Each fault provoked for real on loopback, and where its text lands in both tables.
#include "rpc/classify.h"
#include "rpc/client.h"
#include "testsupport/https_server.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::rpc;
using namespace zumbelo::rpc::test;

// Runs a real client against a real server for one fault per row, then checks the error text and
// the row it gets from both classifiers. Client and server share one thread and meet on its event
// loop.
class TransportTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Made once and used by the servers of all rows. It is optional because making it can fail.
    std::optional<TestCertificate> m_cert;

private slots:
    // Qt Test runs this before the other tests and skips them if it fails, so faults() can
    // dereference m_cert without a check.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cert = TestCertificate::make(m_dir.path());
        QVERIFY(m_cert);
    }

    // `fault` is the key that faults() uses to set up the server, URL and options. The last three
    // columns are the expected rows: classifyPaymentFailure() with true, the same with false, and
    // classifyEntryFailure().
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("paySending");
        QTest::addColumn<int>("payOther");
        QTest::addColumn<int>("entry");

        // The port changes from run to run, so the fragment ends at the colon.
        QTest::newRow("closed port") << "closed port" << "SocketException: Connection refused (127.0.0.1:" << 1 << 4 << 7;
        // Qt reports a reset like an orderly close; both land in the connection rows.
        QTest::newRow("reset") << "reset" << "SocketException: Connection closed before full header was received" << 1 << 4 << 7;
        QTest::newRow("closed before answer") << "close"
                                              << "SocketException: Connection closed before full header was received"
                                              << 1 << 4 << 7;
        QTest::newRow("untrusted certificate") << "untrusted" << "SocketException: TLS handshake failed: " << 1 << 4 << 7;
        QTest::newRow("html page") << "html" << "FormatException: Unexpected character" << 1 << 6 << 9;
        QTest::newRow("http 429") << "429" << "HTTP 429: Too many requests" << 1 << 6 << 2;
        // The same status as the row above, but the node's error in the body is added to the text.
        // That moves the second payment column from 6 to 3 and leaves the other two as they were.
        QTest::newRow("http 429 with node error") << "429 json" << "HTTP 429: Too many requests (JSON-RPC error -32005: limit exceeded)" << 1 << 3 << 2;
        QTest::newRow("http 503") << "503" << "HTTP 503" << 6 << 6 << 9;
        QTest::newRow("no answer") << "silent" << "TimeoutException" << 5 << 5 << 9;
        // The same node error as in the 429 row, now with HTTP 200. Without the HTTP 429 text the
        // first column is 3 and not 1.
        QTest::newRow("node limit") << "limit" << "JSON-RPC error -32005: limit exceeded" << 3 << 3 << 2;
        QTest::newRow("node funds") << "funds" << "JSON-RPC error -32000: insufficient funds for gas * price + value" << 1 << 2 << 1;
        QTest::newRow("node revert") << "revert" << "JSON-RPC error 3: execution reverted: hash ya utilizado" << 6 << 6 << 3;
        QTest::newRow("huge body") << "huge" << "Answer too large: more than 4096 bytes" << 6 << 6 << 9;
        QTest::newRow("huge chunked body") << "huge chunked" << "Answer too large: more than 4096 bytes" << 6 << 6 << 9;
        QTest::newRow("plain http url") << "http" << "RPC debe usar HTTPS y tener un host válido" << 6 << 6 << 9;
        // A redirect to another host (trusted there too) is refused, and that host never hears from us.
        for (const int status : {301, 302, 307, 308})
            QTest::newRow(qPrintable(QStringLiteral("redirect %1").arg(status)))
                << QStringLiteral("redirect %1").arg(status)
                << QStringLiteral("SocketException: Redirect refused (HTTP %1 at 127.0.0.1:").arg(status) << 1 << 4 << 7;
        // The size cap holds while the body streams in, not only once it has ended.
        QTest::newRow("endless chunked body") << "endless" << "Answer too large: more than 4096 bytes" << 6 << 6 << 9;
    }

    // Sets up the server and client for one fault, sends a single request and waits for its
    // failure. The client is declared after the servers and so is destroyed before them.
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, fragment);
        QFETCH(int, paySending);
        QFETCH(int, payOther);
        QFETCH(int, entry);

        HttpsServer server(*m_cert);
        QVERIFY(server.start());
        HttpsServer elsewhere(*m_cert); // a redirect's target
        QVERIFY(elsewhere.start());
        QUrl target = elsewhere.url();
        // The same machine under another name, which makes it a different host to the client. The
        // certificate covers localhost too, so a bad certificate can't be what stops the redirect.
        target.setHost("localhost");
        server.handler = [fault, target](const QJsonObject &req) -> Answer {
            // "redirect " has 9 characters, so "redirect 307" gives 307.
            if (fault.startsWith("redirect "))
                return Answer::redirect(fault.mid(9).toInt(), target);
            if (fault == "endless")
                return Answer::of(Answer::Kind::Endless);
            if (fault == "reset")
                return Answer::of(Answer::Kind::Reset);
            if (fault == "close")
                return Answer::of(Answer::Kind::Close);
            if (fault == "silent")
                return Answer::of(Answer::Kind::Silent);
            if (fault == "html")
                return Answer::raw(200, "text/html", "<!DOCTYPE html><html><body>Bad Gateway</body></html>");
            if (fault == "429")
                return Answer::raw(429, "text/plain", "slow down");
            if (fault == "429 json")
                return Answer::raw(429, "application/json",
                                   R"({"jsonrpc":"2.0","id":1,"error":{"code":-32005,"message":"limit exceeded"}})");
            if (fault == "503")
                return Answer::raw(503, "text/html", "<html>Service Unavailable</html>");
            if (fault == "limit")
                return Answer::error(req, -32005, "limit exceeded");
            if (fault == "funds")
                return Answer::error(req, -32000, "insufficient funds for gas * price + value");
            if (fault == "revert")
                return Answer::error(req, 3, "execution reverted: hash ya utilizado", "0x08c379a0");
            // Serves both "huge" and "huge chunked". The result has 100000 characters, far above
            // the 4096 bytes allowed below; the first form announces its size in Content-Length
            // and the second doesn't.
            if (fault.startsWith("huge")) {
                Answer a = Answer::result(req, QString(100000, QLatin1Char('a')));
                a.chunked = fault.endsWith("chunked");
                return a;
            }
            // Reached if a fault that should stop the client earlier, such as "untrusted" or
            // "http", lets the request through. This valid answer then makes the check for a
            // failure below fail.
            return Answer::result(req, "0x1");
        };

        QUrl url = server.url();
        if (fault == "closed port")
            url.setPort(closedPort());
        if (fault == "http")
            url.setScheme("http");
        ClientOptions options;
        // The certificate is self-signed, so it is accepted when passed here. Leaving it out is
        // all that the "untrusted" row changes.
        if (fault != "untrusted")
            options.extraCaCertificates = {m_cert->certificate};
        // The silent server needs a short limit, as the timeout is what is tested. The endless
        // stream gets 30 seconds, longer than the 15 the test waits, so that the size cap and not
        // the timeout must end it.
        options.timeout = std::chrono::milliseconds(fault == "silent" ? 400 : fault == "endless" ? 30000 : 10000);
        options.maxResponseBytes = 4096;
        RpcClient client(url, options);

        // Empty until the callback has run, which keeps "no answer yet" apart from an answer that
        // failed.
        std::optional<Result<QJsonValue>> got;
        bool returned = false;
        // `returned` is set after request() comes back, so a callback made during the call finds
        // it false. QVERIFY then leaves the lambda, `got` stays empty and the wait below fails as
        // well.
        client.request("eth_blockNumber", {}, [&](Result<QJsonValue> r) {
            QVERIFY(returned); // never inside the call
            got = std::move(r);
        });
        returned = true;
        // Turns the event loop while waiting, which is what lets both the server and the client do
        // their work.
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 15000);
        QVERIFY(!got->ok());
        const QString text = got->errorText();
        QVERIFY2(text.contains(fragment), qPrintable(text));
        QCOMPARE(classifyPaymentFailure(text, true), paySending);
        QCOMPARE(classifyPaymentFailure(text, false), payOther);
        QCOMPARE(classifyEntryFailure(text), entry);
        if (fault == "http")
            QVERIFY(server.requests.isEmpty());
        if (fault.startsWith("redirect")) {
            // A connection to the target could still arrive after the failure was reported, so it
            // gets 200 ms to show up. The counter includes bare TCP connections, so 0 means that
            // the target wasn't contacted at all.
            QTest::qWait(200);
            QCOMPARE(elsewhere.connections, 0);
        }
        if (fault == "endless") {
            // The client cut the connection itself (the server would stream forever).
            QTRY_VERIFY_WITH_TIMEOUT(server.streamCut, 5000);
            // The bound of 4 MiB is far above the cap of 4096 bytes, because the server goes on
            // filling its own and the system's buffers until it notices the cut.
            QVERIFY2(server.streamedBytes < 4 * 1024 * 1024, qPrintable(QString::number(server.streamedBytes)));
        }
    }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "transport_test.moc"

/*
 * Checks the two classifiers against tables of failure texts. Qt Test runs each slot once per row
 * of the slot with the same name plus _data, and QFETCH reads the columns by name, so a column's
 * name and type must agree in both. The rows cover single fragments, differences in letter case,
 * texts that fit several rules and the empty text.
 */
#include "rpc/classify.h"

#include <QTest>

using namespace zumbelo::rpc;

class ClassifyTest : public QObject {
    Q_OBJECT
private slots:
    void payment_data()
    {
        QTest::addColumn<QString>("text");
        // Each text is classified twice: "sending" is the number due with fromSendingStage true,
        // "other" the one with it false.
        QTest::addColumn<int>("sending");
        QTest::addColumn<int>("other");

        QTest::newRow("funds") << "JSON-RPC error -32000: insufficient funds for gas * price + value" << 1 << 2;
        QTest::newRow("balance") << "insufficient balance for transfer" << 2 << 2;
        // The sending stage's list holds neither "-32005" nor "limit exceeded", so both columns
        // reach rule 3.
        QTest::newRow("rate code") << "JSON-RPC error -32005: limit exceeded" << 3 << 3;
        QTest::newRow("rate words") << "HTTP 429: Too many requests" << 1 << 6;
        // Payment matching respects case: the lower-case t misses "Too many requests" and the text
        // falls to 6.
        QTest::newRow("rate lower case") << "too many requests" << 6 << 6;
        QTest::newRow("rate limit") << "JSON-RPC error -32000: rate limit reached" << 1 << 6;
        QTest::newRow("refused") << "SocketException: Connection refused (127.0.0.1:1)" << 1 << 4;
        QTest::newRow("reset") << "Connection reset by peer" << 1 << 4;
        QTest::newRow("reset other case") << "connection reset by peer" << 6 << 6;
        QTest::newRow("not json") << "FormatException: Unexpected character (at character 1)" << 1 << 6;
        QTest::newRow("not available") << "method eth_sendRawTransaction is not available" << 1 << 6;
        QTest::newRow("timeout") << "TimeoutException: no answer from the RPC within 20000 ms" << 5 << 5;
        // Funds outrank the limit and the socket rules; the limit outranks the socket rule.
        QTest::newRow("funds and limit") << "insufficient balance, -32005" << 2 << 2;
        // While sending, "SocketException" hits rule 1 before the limit is looked at; otherwise
        // rule 3 is tested before rule 4.
        QTest::newRow("limit and socket") << "SocketException: limit exceeded" << 1 << 3;
        QTest::newRow("socket and timeout") << "SocketException: TimeoutException" << 1 << 4;
        QTest::newRow("revert") << "JSON-RPC error 3: execution reverted: hash ya utilizado" << 6 << 6;
        QTest::newRow("reverted receipt") << "Transacción revertida" << 6 << 6;
        QTest::newRow("empty") << "" << 6 << 6;
    }
    void payment()
    {
        QFETCH(QString, text);
        QFETCH(int, sending);
        QFETCH(int, other);
        QCOMPARE(classifyPaymentFailure(text, true), sending);
        QCOMPARE(classifyPaymentFailure(text, false), other);
    }

    void entry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("row");

        QTest::newRow("funds") << "JSON-RPC error -32000: Insufficient Funds for gas" << 1;
        QTest::newRow("rate") << "HTTP 429: Too many requests" << 2;
        // Found by its code alone, as the words name no rate limit.
        QTest::newRow("rate code") << "JSON-RPC error -32005: query returned more than 10000 results" << 2;
        QTest::newRow("rate limit") << "Rate Limit" << 2;
        QTest::newRow("used") << "JSON-RPC error 3: execution reverted: Hash YA utilizado" << 3;
        QTest::newRow("nest") << "execution reverted: hash no corresponde al nido" << 4;
        QTest::newRow("sender") << "execution reverted: hash no pertenece al remitente" << 5;
        QTest::newRow("signature") << "execution reverted: firma no validada" << 6;
        QTest::newRow("socket") << "SocketException: Connection refused (127.0.0.1:9)" << 7;
        QTest::newRow("closed") << "Connection closed before full header was received" << 7;
        QTest::newRow("network") << "Network is unreachable" << 7;
        QTest::newRow("reverted") << "La transacción fue revertida en el contrato." << 8;
        // "fue enviada" is not "fue revertida", so a transaction sent but not confirmed is not
        // taken for a reverted one.
        QTest::newRow("no receipt") << "La transacción fue enviada, pero todavía no se pudo obtener su confirmación." << 9;
        QTest::newRow("timeout") << "TimeoutException: no answer" << 9;
        QTest::newRow("not json") << "FormatException: Unexpected character" << 9;
        // Earlier rows win.
        QTest::newRow("network and nest") << "network: hash no corresponde al nido" << 4;
        // Gives 1 although "rate limit" stands first in the text: the order of the rules counts,
        // not the position of the fragments.
        QTest::newRow("funds and rate") << "rate limit: insufficient funds" << 1;
        QTest::newRow("used and reverted") << "fue revertida: hash ya utilizado" << 3;
        QTest::newRow("empty") << "" << 9;
    }
    void entry()
    {
        QFETCH(QString, text);
        QFETCH(int, row);
        QCOMPARE(classifyEntryFailure(text), row);
    }
};

QTEST_GUILESS_MAIN(ClassifyTest)
#include "classify_test.moc"

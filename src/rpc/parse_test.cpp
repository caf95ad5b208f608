/*
 * Checks, with no network, how JSON-RPC text becomes values or failure texts, and how requests
 * become JSON. Most tests are tables: a row holds one small piece of JSON, and the test compares
 * the decoded value or the error. Whole answers go through parseResponse(), which unwraps the
 * envelope; bare values go from json() straight to the reader under test. A Result is dereferenced
 * after its ok() has been compared, since it holds a value on success alone. wireForms() works the
 * other way and compares the compact JSON of call and filter objects. The tests share no mutable
 * state.
 */
#include "rpc/classify.h"
#include "rpc/client.h"

#include <QJsonDocument>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::rpc;

namespace {
// A topic is 32 bytes, hence "0x" and 64 hex digits; the "short topic" row in logs_data() shows a
// shorter one being refused.
const QString kTopic = QStringLiteral("0x") + QString(64, QLatin1Char('a'));
const QString kHash = QStringLiteral("0x") + QString(64, QLatin1Char('b'));

// Puts the text in brackets and takes the first element, so a bare null, number or string is
// parsed as part of an array: `null` is read as `[null]`. Text that isn't valid JSON gives an
// empty array, and first() then returns an undefined value.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

// Revert data of Error(string) carrying `reason`.
QString revertData(const QByteArray &reason)
{
    // The selector comes first, then three 32-byte words: the offset of the string (0x20), its
    // length, and its bytes padded with zeros. "firma no validada" has 17 bytes, so it gets 15 of
    // padding and the whole is 100 bytes. There is one word for the text, so `reason` may have at
    // most 32 bytes.
    QByteArray d = QByteArray::fromHex("08c379a0");
    d += QByteArray(31, '\0') + char(0x20);
    d += QByteArray(31, '\0') + char(reason.size());
    d += reason + QByteArray(32 - reason.size(), '\0');
    return QStringLiteral("0x") + QString::fromLatin1(d.toHex());
}
} // namespace

// Definitions follow the declaration: the meta-object compiler does not read raw strings.
class ParseTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data to fill the table, then runs the slot without the
    // suffix once per row. The two names must match, and so must the columns and the QFETCH lines
    // that read them.
    void response_data();
    void response();
    void hugeMessageIsBounded();
    void nodeTextIsCutAndCleaned_data();
    void nodeTextIsCutAndCleaned();
    void quantity_data();
    void quantity();
    // The table for data(), not a test of its own.
    void data_data();
    void data();
    void logs_data();
    void logs();
    void logFields();
    void receipt_data();
    void receipt();
    void wireForms();
};

// Rows are answers to a request with id 7, which response() passes to parseResponse(). A failing
// row may give just the part of the error it is about, such as "expected 7".
void ParseTest::response_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // the result as compact JSON, or a fragment of the error

    QTest::newRow("quantity") << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":"0x1a"})") << true << R"("0x1a")";
    // A null result is a valid answer and not a missing one; compare "no result" below, where the
    // key is absent and parsing fails.
    QTest::newRow("null result") << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":null})") << true << "null";
    QTest::newRow("object result") << QByteArray(R"({"id":7,"result":{"a":1}})") << true << R"({"a":1})";
    // An id that comes back as the text "7" still counts as the number 7.
    QTest::newRow("string id") << QByteArray(R"({"id":"7","result":"0x1"})") << true << R"("0x1")";
    QTest::newRow("node error") << QByteArray(R"({"id":7,"error":{"code":-32005,"message":"limit exceeded"}})")
                                << false << "JSON-RPC error -32005: limit exceeded";
    // The data holds a bare selector with no string behind it, so the reason has to come from the
    // message.
    QTest::newRow("revert with reason")
        << QByteArray(R"({"id":7,"error":{"code":3,"message":"execution reverted: hash ya utilizado","data":"0x08c379a0"}})")
        << false << "JSON-RPC error 3: execution reverted: hash ya utilizado";
    // Here the message lacks the reason, so it is decoded from the data and joined to the message
    // with a colon.
    QTest::newRow("reason only in data")
        << (QByteArray(R"({"id":7,"error":{"code":3,"message":"execution reverted","data":")")
            + revertData("firma no validada").toLatin1() + "\"}}")
        << false << "JSON-RPC error 3: execution reverted: firma no validada";
    // The bytes after the selector are too short to be an encoded string; the node's message must
    // still come through.
    QTest::newRow("garbage revert data")
        << QByteArray(R"({"id":7,"error":{"code":3,"message":"execution reverted","data":"0x08c379a0ffff"}})")
        << false << "JSON-RPC error 3: execution reverted";
    // JSON-RPC uses a null id when the server could not read the request's id. Such an error is
    // reported as it is, while an error with a different id, as in "wrong id on error", is refused
    // as an answer to something else.
    QTest::newRow("error with null id") << QByteArray(R"({"id":null,"error":{"code":-32700,"message":"Parse error"}})")
                                        << false << "JSON-RPC error -32700: Parse error";
    QTest::newRow("error as text") << QByteArray(R"({"id":7,"error":"busy"})") << false << "JSON-RPC error: busy";
    QTest::newRow("error without code") << QByteArray(R"({"id":7,"error":{"message":"nope"}})") << false
                                        << "JSON-RPC error: nope";
    // With neither code nor message to show, the error object itself becomes the text.
    QTest::newRow("error without fields") << QByteArray(R"({"id":7,"error":{"x":1}})") << false
                                          << R"(JSON-RPC error: {"x":1})";
    QTest::newRow("error wins over result")
        << QByteArray(R"({"id":7,"result":"0x1","error":{"code":-32000,"message":"nonce too low"}})") << false
        << "-32000: nonce too low";
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>") << false
                          << "FormatException: Unexpected character";
    QTest::newRow("truncated") << QByteArray(R"({"id":7,"result":"0x)") << false << "FormatException";
    QTest::newRow("empty") << QByteArray("") << false << "FormatException: Unexpected end of input";
    // Whitespace alone gives the same failure as an empty body.
    QTest::newRow("blank") << QByteArray(" \r\n") << false << "FormatException: Unexpected end of input";
    QTest::newRow("batch") << QByteArray(R"([{"id":7,"result":"0x1"}])") << false << "FormatException: a list";
    QTest::newRow("scalar") << QByteArray("42") << false << "FormatException";
    QTest::newRow("wrong id") << QByteArray(R"({"id":8,"result":"0x1"})") << false << "expected 7";
    QTest::newRow("wrong id on error") << QByteArray(R"({"id":8,"error":{"code":1,"message":"x"}})") << false
                                       << "expected 7";
    QTest::newRow("missing id") << QByteArray(R"({"result":"0x1"})") << false << "expected 7";
    QTest::newRow("id of another type") << QByteArray(R"({"id":[7],"result":"0x1"})") << false << "expected 7";
    QTest::newRow("no result") << QByteArray(R"({"jsonrpc":"2.0","id":7})") << false << "without result";
    // An error key holding null counts as absent, so the result is used.
    QTest::newRow("null error is no error") << QByteArray(R"({"id":7,"error":null,"result":"0x2"})") << true
                                            << R"("0x2")";
}
void ParseTest::response()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const auto r = parseResponse(body, 7);
    QCOMPARE(r.ok(), ok);
    if (ok) {
        // A QJsonDocument holds an array or an object, so a scalar result is wrapped in an array
        // to be printed. Cutting the first and last character removes the brackets again:
        // `["0x1a"]` has 8 characters and leaves the 6 of `"0x1a"`.
        QJsonArray wrap{*r};
        const QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(text.mid(1, text.size() - 2)), expected);
    } else {
        QVERIFY2(r.errorText().contains(expected), qPrintable(r.errorText()));
    }
}

// A node may send a message of any length; here 1 MiB (1 << 20 bytes) has to shrink to an error
// text below 4096 characters.
void ParseTest::hugeMessageIsBounded()
{
    const QByteArray message(1 << 20, 'x');
    const auto r = parseResponse(R"({"id":1,"error":{"code":-1,"message":")" + message + "\"}}", 1);
    QVERIFY(!r.ok());
    QVERIFY(r.errorText().size() < 4096);
}

// The node's words reach a failure text short and on one line; the fragments the flows'
// tables look for survive.
void ParseTest::nodeTextIsCutAndCleaned_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("entryRow");
    // What is left of the start of the long message: "\r\n" becomes one space, and so does the
    // escape character before "[31m". These are 26 characters, so 174 of the x's fit before the
    // cut at 200, and "..." marks the cut.
    const QString head = QStringLiteral("line one line two [31m red");
    QTest::newRow("revert reason") << 3 << "execution reverted: hash ya utilizado"
                                   << "JSON-RPC error 3: execution reverted: hash ya utilizado" << 3;
    QTest::newRow("rate limit") << -32005 << "limit exceeded" << "JSON-RPC error -32005: limit exceeded" << 2;
    QTest::newRow("10 kB with control characters")
        << -32000 << QStringLiteral("line one\r\nline two\x1b[31m red") + QString(10000, QLatin1Char('x')) + "\n\r\x1b"
        << QStringLiteral("JSON-RPC error -32000: ") + head + QString(200 - head.size(), QLatin1Char('x')) + "..." << 9;
    // Both direction marks vanish and single spaces remain between the words. The text lacks
    // "insufficient funds", so it lands in row 9 and not in row 1.
    QTest::newRow("bidirectional override") << -32000 << QStringLiteral("funds \u202Eok\u202C here")
                                            << "JSON-RPC error -32000: funds ok here" << 9;
    // The 150 y's and " insufficient funds " (20 characters, the line break and the space after it
    // having merged) leave room for 30 z's. The fragment lies before the cut, so the text is still
    // classified as row 1.
    QTest::newRow("fragment within the cut") << -32000 << QString(150, QLatin1Char('y')) + "\n insufficient funds " + QString(500, QLatin1Char('z'))
                                             << QStringLiteral("JSON-RPC error -32000: ") + QString(150, QLatin1Char('y'))
                                                    + " insufficient funds " + QString(200 - 150 - 20, QLatin1Char('z')) + "..."
                                             << 1;
}

// Unlike response(), this compares the whole error text, so an extra character or a missing "..."
// fails. The same text then goes to classifyEntryFailure(), which proves that cleaning and cutting
// don't change the row.
void ParseTest::nodeTextIsCutAndCleaned()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QFETCH(int, entryRow);
    // Built as an object and then serialised, so the control characters in the message are escaped
    // and the body is valid JSON.
    const QJsonObject body{{"jsonrpc", "2.0"}, {"id", 7}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
    const auto r = parseResponse(QJsonDocument(body).toJson(QJsonDocument::Compact), 7);
    QVERIFY(!r.ok());
    QCOMPARE(r.errorText(), expected);
    QCOMPARE(classifyEntryFailure(r.errorText()), entryRow);
}

// Quantities are hex text with a 0x prefix and at least one digit. JSON numbers and decimal text
// are refused rather than converted.
void ParseTest::quantity_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("decimal");
    QTest::newRow("zero") << R"("0x0")" << true << "0";
    QTest::newRow("wei") << R"("0xde0b6b3a7640000")" << true << "1000000000000000000";
    // 64 f digits are 2^256 - 1, the largest value that fits.
    QTest::newRow("max") << (QStringLiteral("\"0x") + QString(64, QLatin1Char('f')) + "\"") << true
                         << "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    // A 1 and 64 zeros are 2^256, one more than the row above, and must fail instead of wrapping
    // to 0.
    QTest::newRow("above 256 bits") << (QStringLiteral("\"0x1") + QString(64, QLatin1Char('0')) + "\"") << false << "";
    QTest::newRow("null") << "null" << false << "";
    QTest::newRow("number") << "26" << false << "";
    QTest::newRow("decimal text") << R"("26")" << false << "";
    QTest::newRow("no digits") << R"("0x")" << false << "";
    QTest::newRow("not hex") << R"("0xzz")" << false << "";
}
void ParseTest::quantity()
{
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QString, decimal);
    // The second argument names the call being read. It has to turn up in the error text, so that
    // a failure tells which answer was bad.
    const auto r = readQuantity(json(value.toUtf8().constData()), QStringLiteral("eth_gasPrice"));
    QCOMPARE(r.ok(), ok);
    if (ok)
        QCOMPARE(QString::fromStdString(r->str()), decimal);
    else
        QVERIFY2(r.errorText().startsWith("FormatException") && r.errorText().contains("eth_gasPrice"),
                 qPrintable(r.errorText()));
}

void ParseTest::data_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    // As data, "0x" is a valid empty byte string, though quantity_data() refuses it as a number.
    QTest::newRow("empty") << R"("0x")" << true << QByteArray();
    QTest::newRow("word") << R"("0x00ff")" << true << QByteArray::fromHex("00ff");
    // Three digits don't make whole bytes, and no leading zero is added.
    QTest::newRow("odd") << R"("0x0ff")" << false << QByteArray();
    QTest::newRow("no prefix") << R"("00ff")" << false << QByteArray();
    QTest::newRow("null") << "null" << false << QByteArray();
    QTest::newRow("object") << "{}" << false << QByteArray();
}
void ParseTest::data()
{
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    const auto r = readData(json(value.toUtf8().constData()), QStringLiteral("eth_call"));
    QCOMPARE(r.ok(), ok);
    if (ok)
        QCOMPARE(*r, bytes);
}

void ParseTest::logs_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("count"); // -1: fails
    // A complete log, with %1 for the topic and %2 for the transaction hash. Other rows reuse it
    // as the entry that must be counted.
    const QString good = QStringLiteral(R"({"address":"0xAbC","topics":["%1"],"data":"0x01","blockNumber":"0x10","transactionHash":"%2","logIndex":"0x0"})")
                             .arg(kTopic, kHash);
    QTest::newRow("one") << QStringLiteral("[%1]").arg(good) << 1;
    QTest::newRow("none") << "[]" << 0;
    // A log not yet in a block has null for its block number and transaction hash; it is kept.
    QTest::newRow("pending log") << QStringLiteral(R"([{"address":"0x1","topics":[],"data":"0x","blockNumber":null,"transactionHash":null}])") << 1;
    // Two entries go in and one comes out: the removed log is left out of the list without failing
    // the call.
    QTest::newRow("removed is skipped")
        << QStringLiteral(R"([%1,{"removed":true,"address":"0x1","topics":[],"data":"0x"}])").arg(good) << 1;
    // Null is not an empty list: `[]` succeeds with 0 logs, this fails.
    QTest::newRow("null list") << "null" << -1;
    QTest::newRow("object") << "{}" << -1;
    QTest::newRow("log not object") << "[1]" << -1;
    // The topics key has to be present, even though an empty list is accepted.
    QTest::newRow("no topics") << R"([{"address":"0x1","data":"0x"}])" << -1;
    QTest::newRow("short topic") << R"([{"address":"0x1","topics":["0x01"],"data":"0x"}])" << -1;
    QTest::newRow("topic number") << R"([{"address":"0x1","topics":[1],"data":"0x"}])" << -1;
    QTest::newRow("no data") << R"([{"address":"0x1","topics":[]}])" << -1;
    QTest::newRow("no address") << R"([{"topics":[],"data":"0x"}])" << -1;
    QTest::newRow("block number") << R"([{"address":"0x1","topics":[],"data":"0x","blockNumber":16}])" << -1;
    // A 1 and 16 zeros are 2^64, one more than a quint64 can hold, so the number must be refused
    // and not cut to 0.
    QTest::newRow("huge block") << R"([{"address":"0x1","topics":[],"data":"0x","blockNumber":"0x10000000000000000"}])" << -1;
}
void ParseTest::logs()
{
    QFETCH(QString, value);
    QFETCH(int, count);
    const auto r = readLogs(json(value.toUtf8().constData()));
    QCOMPARE(r.ok(), count >= 0);
    // There is no list to look at after a failure, so the test stops here, before r is
    // dereferenced.
    if (count < 0) {
        QVERIFY(r.errorText().startsWith("FormatException"));
        return;
    }
    QCOMPARE(r->size(), count);
}

// The table above counts logs; this one looks inside a single log. Address, topics and hash stay
// as the text received, letter case included, while data is decoded to bytes and the two numbers
// from hex, 0x10 to 16.
void ParseTest::logFields()
{
    const auto r = readLog(json(QStringLiteral(R"({"address":"0xAbC","topics":["%1","%1"],"data":"0x0102","blockNumber":"0x10","transactionHash":"%2","logIndex":"0x3"})")
                                    .arg(kTopic, kHash).toUtf8().constData()));
    QVERIFY(r.ok());
    QCOMPARE(r->address, QStringLiteral("0xAbC"));
    QCOMPARE(r->topics, QStringList({kTopic, kTopic}));
    QCOMPARE(r->data, QByteArray::fromHex("0102"));
    QCOMPARE(r->blockNumber, std::optional<quint64>(16));
    QCOMPARE(r->logIndex, std::optional<quint64>(3));
    QCOMPARE(r->transactionHash, kHash);
}

void ParseTest::receipt_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("outcome"); // -1 fails, 0 no receipt, 1 receipt
    QTest::addColumn<int>("status");  // -1 none, 0 failed, 1 success
    // Null means that there is no receipt yet. That is a successful read with an empty optional,
    // so a caller can tell "not yet" from "bad answer".
    QTest::newRow("pending") << "null" << 0 << -1;
    QTest::newRow("success") << R"({"status":"0x1","blockNumber":"0x5","transactionHash":"0xab"})" << 1 << 1;
    // A failed transaction is still a receipt that reads well: ok() is true and the status is
    // false.
    QTest::newRow("failed") << R"({"status":"0x0","blockNumber":"0x5"})" << 1 << 0;
    // Without a status the receipt is kept and the status stays empty, so "unknown" is not taken
    // for success or failure.
    QTest::newRow("no status") << R"({"blockNumber":"0x5","root":"0x00"})" << 1 << -1;
    QTest::newRow("null status") << R"({"status":null})" << 1 << -1;
    // The status may be 0 or 1; another number makes the read fail, and so does a JSON bool in the
    // next row.
    QTest::newRow("status 2") << R"({"status":"0x2"})" << -1 << -1;
    QTest::newRow("status bool") << R"({"status":true})" << -1 << -1;
    QTest::newRow("block text") << R"({"status":"0x1","blockNumber":"five"})" << -1 << -1;
    QTest::newRow("array") << "[]" << -1 << -1;
    QTest::newRow("text") << R"("0x1")" << -1 << -1;
}
void ParseTest::receipt()
{
    QFETCH(QString, value);
    QFETCH(int, outcome);
    QFETCH(int, status);
    const auto r = readReceipt(json(value.toUtf8().constData()));
    QCOMPARE(r.ok(), outcome >= 0);
    if (outcome < 0)
        return;
    // There are three layers to check in order: the Result, the optional receipt in it, and the
    // optional status in that. Each is tested before the next is dereferenced.
    QCOMPARE(r->has_value(), outcome == 1);
    if (outcome == 1) {
        QCOMPARE((*r)->status.has_value(), status >= 0);
        if (status >= 0)
            QCOMPARE(*(*r)->status, status == 1);
    }
}

void ParseTest::wireForms()
{
    CallRequest call;
    call.from = QStringLiteral("0x01");
    call.to = QStringLiteral("0x02");
    call.data = QByteArray::fromHex("abcd");
    call.value = chain::u256(255);
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared as
    // bytes. The value is hex without padding: 255 gives "0xff".
    QCOMPARE(QJsonDocument(RpcClient::callObject(call)).toJson(QJsonDocument::Compact),
             QByteArray(R"({"data":"0xabcd","from":"0x01","to":"0x02","value":"0xff"})"));
    // In an empty call the addresses and the value are left out, while data is still written, as
    // "0x".
    call = {};
    QCOMPARE(QJsonDocument(RpcClient::callObject(call)).toJson(QJsonDocument::Compact), QByteArray(R"({"data":"0x"})"));

    LogFilter f;
    f.address = QStringLiteral("0xc0");
    // An empty topic becomes null, which matches any topic at that position. It has to stay in the
    // list, as dropping it would shift the topics after it.
    f.topics = {kTopic, std::nullopt};
    f.fromBlock = 16;
    QCOMPARE(QJsonDocument(RpcClient::filterObject(f)).toJson(QJsonDocument::Compact),
             (QStringLiteral(R"({"address":"0xc0","fromBlock":"0x10","topics":["%1",null]})").arg(kTopic)).toUtf8());
}

// Runs the tests with a QCoreApplication, so no display is needed. The class is declared in a
// source file, which is why its meta-object code is included below.
QTEST_GUILESS_MAIN(ParseTest)
#include "parse_test.moc"

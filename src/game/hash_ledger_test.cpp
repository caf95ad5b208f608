// The payment-hash ledger's stored forms and edits, and the archive of dropped hashes.
#include "game/hash_ledger.h"

#include <QTest>

using namespace zumbelo::game;

// Qt Test pairs slots by name: ledger() runs once per row of ledger_data(), and archive() once per
// row of archive_data(). The other two slots are single runs that build their own data.
class HashLedgerTest : public QObject {
    Q_OBJECT
private slots:
    void ledger_data();
    void ledger();
    void ledgerEdits();
    void archive_data();
    void archive();
    void archiveBound();
};

void HashLedgerTest::ledger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Read only in rows that parse; rows expected to fail leave it empty.
    QTest::addColumn<QString>("rewritten");
    const QString h1 = "0x" + QString(64, QLatin1Char('a'));
    QTest::newRow("empty object") << "{}" << true << "{}";
    // Nest 3 comes before 1 on purpose: QJsonObject alone would give them back sorted. "x" and "y"
    // pass because the parser takes any text as a hash.
    QTest::newRow("order of the text kept")
        << QStringLiteral(R"({"3":["%1"],"1":["x","y"]})").arg(h1) << true
        << QStringLiteral(R"({"3":["%1"],"1":["x","y"]})").arg(h1);
    QTest::newRow("member name not a number") << R"({"uno":[]})" << false << "";
    QTest::newRow("value not an array") << R"({"1":"0xab"})" << false << "";
    QTest::newRow("element not a text") << R"({"1":[1]})" << false << "";
    QTest::newRow("not json") << "{\"1\":[" << false << "";
    QTest::newRow("array at top") << "[]" << false << "";
    // To JSON these are two different names; they clash only once both have become the number 1.
    QTest::newRow("same nest twice") << R"({"1":[],"01":[]})" << false << "";
}

void HashLedgerTest::ledger()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const auto r = parsePaymentLedger(text);
    QCOMPARE(r.ok(), ok);
    if (!ok)
        return;
    QFETCH(QString, rewritten);
    QCOMPARE(serializePaymentLedger(*r), rewritten);
}

// Appends and replacements keep each nest's place; a nest that comes back goes last.
void HashLedgerTest::ledgerEdits()
{
    PaymentLedger l;
    ledgerAppend(l, 3, QStringLiteral("a"));
    ledgerAppend(l, 1, QStringLiteral("b"));
    ledgerAppend(l, 2, QStringLiteral("c"));
    ledgerAppend(l, 3, QStringLiteral("d"));
    ledgerAppend(l, 3, QStringLiteral("D"));   // found again (another case): kept once
    ledgerAppend(l, 1, QStringLiteral("b"));
    // Nest 3 stays first although it was appended to last, and "d" keeps the spelling it arrived
    // with.
    QCOMPARE(serializePaymentLedger(l), QStringLiteral(R"({"3":["a","d"],"1":["b"],"2":["c"]})"));
    QCOMPARE(ledgerHashes(l, 3), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
    QCOMPARE(ledgerHashes(l, 4), QStringList());
    ledgerReplace(l, 3, {QStringLiteral("d")});
    QCOMPARE(serializePaymentLedger(l), QStringLiteral(R"({"3":["d"],"1":["b"],"2":["c"]})"));
    ledgerReplace(l, 3, {});
    QCOMPARE(serializePaymentLedger(l), QStringLiteral(R"({"1":["b"],"2":["c"]})"));
    // Nest 3 was removed just above, so it returns at the end and not in its old place.
    ledgerAppend(l, 3, QStringLiteral("e"));
    QCOMPARE(serializePaymentLedger(l), QStringLiteral(R"({"1":["b"],"2":["c"],"3":["e"]})"));
    ledgerReplace(l, 5, {});   // no such nest: nothing changes
    QCOMPARE(l.size(), 3);
}

void HashLedgerTest::archive_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("rewritten");
    const QString entry = QStringLiteral(R"({"nido":2,"hash":"0xab","razon":"usado","time":"2026-12-16T12:00:00Z"})");
    QTest::newRow("empty") << "[]" << true << "[]";
    // In the raw string \" reaches the parser as an escape, so the hash is x " y and the
    // serializer has to escape it again.
    QTest::newRow("members in any order, written in ours")
        << QStringLiteral(R"([{"time":"t","razon":"malformado","hash":"x \" y","nido":1},%1])").arg(entry) << true
        << QStringLiteral(R"([{"nido":1,"hash":"x \" y","razon":"malformado","time":"t"},%1])").arg(entry);
    QTest::newRow("object at top") << R"({"nido":1})" << false << "";
    QTest::newRow("element not an object") << R"(["0xab"])" << false << "";
    QTest::newRow("nest as text") << R"([{"nido":"1","hash":"h","razon":"usado","time":"t"}])" << false << "";
    // toInt() gives 0 here, which differs from 1.5.
    QTest::newRow("nest not whole") << R"([{"nido":1.5,"hash":"h","razon":"usado","time":"t"}])" << false << "";
    QTest::newRow("member missing") << R"([{"nido":1,"hash":"h","razon":"usado"}])" << false << "";
    QTest::newRow("not json") << "[{" << false << "";
}

void HashLedgerTest::archive()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const auto r = parseHashArchive(text);
    QCOMPARE(r.ok(), ok);
    if (!ok)
        return;
    QFETCH(QString, rewritten);
    QCOMPARE(serializeHashArchive(*r), rewritten);
    // Also compares the entries themselves, so all four fields must survive a second reading.
    QCOMPARE(*parseHashArchive(rewritten), *r);
}

// The newest entries stay, in order; the oldest go first, also when one append overflows.
void HashLedgerTest::archiveBound()
{
    // The number serves as the hash, so the checks below can tell which entries stayed.
    const auto entry = [](int i) { return ArchivedHash{1, QString::number(i), QStringLiteral("usado"), QString()}; };
    HashArchive a;
    // Entries 0 to 98: 99 of them, one short of the limit.
    for (int i = 0; i < kHashArchiveLimit - 1; ++i)
        archiveAppend(a, {entry(i)});
    QCOMPARE(a.size(), kHashArchiveLimit - 1);
    // 99 and 3 make 102, two too many: "0" and "1" go and "2" becomes the first.
    archiveAppend(a, {entry(99), entry(100), entry(101)});
    QCOMPARE(a.size(), kHashArchiveLimit);
    QCOMPARE(a.first().hash, QStringLiteral("2"));
    QCOMPARE(a.last().hash, QStringLiteral("101"));
    // 100 and 3 make 103; a limit of 2 removes 101, among them 200, which came in with this very
    // append.
    archiveAppend(a, {entry(200), entry(201), entry(202)}, 2);
    QCOMPARE(a, (HashArchive{entry(201), entry(202)}));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(HashLedgerTest)
#include "hash_ledger_test.moc"

/*
 * Checks the explorer links with a data-driven Qt test and a few direct lookups. urls_data
 * supplies rows of kind, chain, value and expected link; urls runs once per row and uses the kind
 * to choose the function to call. An empty expected link stands for a refused value or a chain
 * without an explorer.
 */
#include "game/explorer.h"

#include <QTest>

using namespace zumbelo::game;

namespace {
// 32 repeats of two characters give the 64 digits a transaction hash needs after "0x".
const QString kTx = QStringLiteral("0x") + QStringLiteral("ab").repeated(32);
// Its mixed case makes lower-casing visible in the address and events rows.
const QString kAddr = QStringLiteral("0xE7f1725E7734CE288F8367e1Bb143E90bb3F0512");
} // namespace

class ExplorerTest : public QObject {
    Q_OBJECT
private slots:
    void urls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qulonglong>("chain");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("url");   // empty: no link
        QTest::newRow("tx 56") << "tx" << 56ull << kTx << "https://bscscan.com/tx/" + kTx;
        QTest::newRow("tx 97") << "tx" << 97ull << kTx << "https://testnet.bscscan.com/tx/" + kTx;
        // toUpper also turns the prefix into "0X", which is refused, so it is put back to "0x";
        // what remains under test is upper-case digits and outer spaces.
        QTest::newRow("tx upper case, spaces") << "tx" << 56ull << "  " + kTx.toUpper().replace("0X", "0x") + " "
                                               << "https://bscscan.com/tx/" + kTx;
        QTest::newRow("tx sandbox chain") << "tx" << 31337ull << kTx << "";
        QTest::newRow("tx chain 1") << "tx" << 1ull << kTx << "";
        QTest::newRow("tx 63 digits") << "tx" << 56ull << kTx.chopped(1) << "";
        // Drops one digit and adds one character, so the length is still 66 and the refusal must
        // come from the hex pattern, not the size check.
        QTest::newRow("tx not hex") << "tx" << 56ull << kTx.chopped(1) + "g" << "";
        QTest::newRow("tx with a path in it") << "tx" << 56ull << kTx.chopped(2) + "/x" << "";
        QTest::newRow("tx 0X prefix") << "tx" << 56ull << "0X" + kTx.mid(2) << "";
        QTest::newRow("address 56, lower-cased") << "address" << 56ull << kAddr
                                                 << "https://bscscan.com/address/" + kAddr.toLower();
        QTest::newRow("address 97") << "address" << 97ull << kAddr
                                    << "https://testnet.bscscan.com/address/" + kAddr.toLower();
        QTest::newRow("address too long") << "address" << 56ull << kAddr + "0" << "";
        QTest::newRow("address empty") << "address" << 56ull << "" << "";
        QTest::newRow("events 56") << "events" << 56ull << kAddr
                                   << "https://bscscan.com/address/" + kAddr.toLower() + "#events";
        QTest::newRow("events 97") << "events" << 97ull << kAddr
                                   << "https://testnet.bscscan.com/address/" + kAddr.toLower() + "#events";
        QTest::newRow("events sandbox") << "events" << 1337ull << kAddr << "";
        QTest::newRow("block 56") << "block" << 56ull << "123456" << "https://bscscan.com/block/123456";
        QTest::newRow("block sandbox") << "block" << 31337ull << "1" << "";
    }

    void urls()
    {
        QFETCH(QString, kind);
        QFETCH(qulonglong, chain);
        QFETCH(QString, value);
        QFETCH(QString, url);
        QUrl got;
        if (kind == "tx")
            got = explorerTxUrl(chain, value);
        else if (kind == "address")
            got = explorerAddressUrl(chain, value);
        else if (kind == "events")
            got = explorerEventsUrl(chain, value);
        else
            got = explorerBlockUrl(chain, value.toULongLong());
        QCOMPARE(got.toString(), url);
        QCOMPARE(got.isEmpty(), url.isEmpty());
        // An empty link has no scheme, so validity is checked just for rows that expect one.
        if (!url.isEmpty())
            QVERIFY(got.isValid() && got.scheme() == "https");
    }

    void explorers()
    {
        // Dereferences the optional directly, so chains 56 and 97 must stay built in for this
        // test.
        QCOMPARE(explorerFor(56)->base.host(), QStringLiteral("bscscan.com"));
        QCOMPARE(explorerFor(97)->base.host(), QStringLiteral("testnet.bscscan.com"));
        QVERIFY(!explorerFor(31337));
        QVERIFY(!explorerFor(0));
        QCOMPARE(kVerEnExplorador, QStringLiteral("Ver en el explorador"));
    }
};

QTEST_MAIN(ExplorerTest)
#include "explorer_test.moc"

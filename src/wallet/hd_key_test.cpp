/*
 * Checks key derivation against stored reference vectors, then checks the properties those vectors
 * may not isolate: stepwise and whole-path derivation agree, seed length limits hold, and paths
 * parse to exact indexes or are refused. The path tests are table driven, each _data slot
 * supplying the rows for the slot of the same name.
 */
#include "wallet/hd_key.h"
#include "wallet/test_vectors.h"

#include <QJsonArray>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::wallet;
using namespace zumbelo::wallet::testing;

namespace {
QByteArray bytesOf(const SecureBytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }
constexpr quint32 H = kHardenedIndex;
} // namespace

Q_DECLARE_METATYPE(QList<quint32>)

class HdKeyTest : public QObject {
    Q_OBJECT
private slots:
    void referenceVectors()
    {
        const QJsonArray vectors = loadVectors("bip32.json")["vectors"].toArray();
        // A floor on the count, since the loop below would pass on an empty list without checking
        // anything.
        QVERIFY(vectors.size() >= 12);
        for (const auto &v : vectors) {
            const QJsonObject o = v.toObject();
            const QString path = o["path"].toString();
            auto master = ExtendedPrivateKey::fromSeed(hexBytes(o["seed"].toString()));
            WALLET_VERIFY_OK(master);
            auto derived = master->derive(path);
            WALLET_VERIFY_OK(derived);
            QVERIFY2(derived->key().toHex() == o["privateKey"].toString(), qPrintable(path));
            // The chain code is compared as well, because a wrong one leaves this key intact and
            // only spoils its descendants.
            QVERIFY2(bytesOf(derived->chainCode()) == hexBytes(o["chainCode"].toString()), qPrintable(path));
        }
    }

    // Deriving step by step gives the same key as deriving the whole path at once.
    void childStepsMatchPath()
    {
        // Any valid seed serves here: the two routes are compared with each other, not with a
        // known result.
        auto master = ExtendedPrivateKey::fromSeed(QByteArray(32, 7));
        WALLET_VERIFY_OK(master);
        auto byPath = master->derive(QLatin1String(kEthereumAccountPath));
        WALLET_VERIFY_OK(byPath);
        Result<ExtendedPrivateKey> step = *master;
        // The same path as kEthereumAccountPath, written out as indexes; the last two levels are
        // not hardened.
        for (quint32 i : {44 | H, 60 | H, 0 | H, 0u, 0u}) {
            step = step->child(i);
            WALLET_VERIFY_OK(step);
        }
        QCOMPARE(step->key().toHex(), byPath->key().toHex());
        QCOMPARE(bytesOf(step->chainCode()), bytesOf(byPath->chainCode()));
        // Hardened and normal children of one index differ.
        QVERIFY(master->child(0)->key().toHex() != master->child(H)->key().toHex());
    }

    void seedLengths()
    {
        // One byte outside each limit must fail, and the limits themselves, 16 and 64, must pass.
        QVERIFY(!ExtendedPrivateKey::fromSeed(QByteArray(15, 1)).ok());
        QVERIFY(!ExtendedPrivateKey::fromSeed(QByteArray(65, 1)).ok());
        QVERIFY(ExtendedPrivateKey::fromSeed(QByteArray(16, 1)).ok());
        QVERIFY(ExtendedPrivateKey::fromSeed(QByteArray(64, 1)).ok());
    }

    void goodPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<quint32>>("indexes");
        QTest::newRow("root") << "m" << QList<quint32>{};
        QTest::newRow("ethereum") << "m/44'/60'/0'/0/0" << QList<quint32>{44 | H, 60 | H, H, 0, 0};
        QTest::newRow("h and H markers") << "m/1h/2H/3" << QList<quint32>{1 | H, 2 | H, 3};
        // 2147483647 is 0x7fffffff; the hardened bit turns it into 0xffffffff, while the unmarked
        // one stays as it is.
        QTest::newRow("largest index") << "m/2147483647'/2147483647"
                                       << QList<quint32>{0xffffffffu, 0x7fffffffu};
    }
    void goodPaths()
    {
        QFETCH(QString, path);
        QFETCH(QList<quint32>, indexes);
        auto parsed = parseDerivationPath(path);
        WALLET_VERIFY_OK(parsed);
        QCOMPARE(*parsed, indexes);
    }

    void badPaths_data()
    {
        QTest::addColumn<QString>("path");
        // 2147483648 is the first value past the limit, and 4294967296 would wrap to index 0 if it
        // were cut to 32 bits unchecked. The others cover a missing or misplaced root, empty
        // parts, a doubled marker, signs, spaces and stray letters.
        for (const char *p : {"", "M/0", "0/1", "m/", "m//0", "/m/0", "m/0''", "m/-1", "m/+1", "m/ 1", "m/1x",
                              "m/'", "m/2147483648", "m/4294967296", "m/99999999999999999999", "m/0/m"})
            QTest::newRow(p[0] ? p : "empty") << QString::fromLatin1(p);
    }
    void badPaths()
    {
        QFETCH(QString, path);
        auto parsed = parseDerivationPath(path);
        QVERIFY(!parsed.ok());
        // The prefix shows that the path itself was refused, whichever of the parser's checks
        // caught it.
        QVERIFY2(parsed.errorText().startsWith(QStringLiteral("Ruta de derivación inválida")), qPrintable(parsed.errorText()));
        // The seed is valid, so the failure expected from derive() can only come from the path.
        auto master = ExtendedPrivateKey::fromSeed(QByteArray(16, 1));
        QVERIFY(!master->derive(path).ok());
    }
};

QTEST_GUILESS_MAIN(HdKeyTest)
#include "hd_key_test.moc"

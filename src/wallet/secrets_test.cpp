// Wiping Qt buffers that held a secret, and random bytes from the kernel.
#include "wallet/identity.h"
#include "wallet/mnemonic.h"
#include "wallet/os_random.h"
#include "wallet/secure_bytes.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace zumbelo::wallet;

namespace {

bool allZero(const char *p, qsizetype n)
{
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

} // namespace

class SecretsTest : public QObject {
    Q_OBJECT

private slots:
    // A conversion that changes nothing hands back the caller's buffer; wiping that handle
    // must neither zero the caller's value nor copy the secret once more.
    void wipeLeavesASharedBufferToItsHolder()
    {
        QString phrase = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
        phrase.detach(); // a heap copy, not the literal
        const QString expected = QString::fromLatin1(phrase.toLatin1());
        QString normal = phrase.normalized(QString::NormalizationForm_KD).toLower().trimmed();
        QVERIFY(normal.constData() == phrase.constData());
        wipe(normal);
        QVERIFY(normal.isEmpty());
        QCOMPARE(phrase, expected);

        QByteArray a = QByteArray("0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        QByteArray b = a;
        const char *buffer = b.constData();
        wipe(a);
        QVERIFY(a.isEmpty());
        QVERIFY(b.constData() == buffer); // no detach, no new copy
        QCOMPARE(b, QByteArray("0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"));
    }

    // The wipe reaches the whole allocation: bytes cut off by a truncation are still there.
    void wipeCoversSpareRoom()
    {
        QByteArray a = QByteArray("key text and trailing secret part");
        const qsizetype n = a.size();
        a.truncate(3);
        QByteArray observer = a; // keeps the allocation alive to look at it
        detail::wipeAllocation(a);
        QVERIFY(allZero(observer.constData(), n));
    }

    // Literals and raw data have no allocation of ours: left alone, only the handle emptied.
    void wipeLeavesDataItDoesNotOwn()
    {
        static const char raw[] = "not ours";
        QByteArray r = QByteArray::fromRawData(raw, 8);
        wipe(r);
        QVERIFY(r.isEmpty());
        QCOMPARE(QByteArray(raw), QByteArray("not ours"));
        QString s = QStringLiteral("literal");
        wipe(s);
        QVERIFY(s.isEmpty());
        QByteArray empty;
        wipe(empty);
        QVERIFY(empty.isEmpty());
    }

    void osRandomFillsWholeBuffers_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("phrase entropy, uuid") << qsizetype(16);
        QTest::newRow("request hash") << qsizetype(32);
        // getrandom returns at most 32 MiB - 1 bytes per call: the rest needs the retry loop.
        QTest::newRow("beyond one getrandom call") << qsizetype(32 * 1024 * 1024 + 64);
    }
    void osRandomFillsWholeBuffers()
    {
        QFETCH(qsizetype, size);
        std::vector<char> first(std::size_t(size), 0), second(std::size_t(size), 0);
        fillOsRandom(first.data(), first.size());
        fillOsRandom(second.data(), second.size());
        // The tail is filled (a zero tail of 16 bytes happens with chance 2^-128).
        const qsizetype tail = std::min<qsizetype>(size, 16);
        QVERIFY(!allZero(first.data() + size - tail, tail));
        QVERIFY(!allZero(second.data() + size - tail, tail));
        QVERIFY(first != second);
    }

    void generatedSecretsDiffer()
    {
        QVERIFY(generateMnemonic() != generateMnemonic());
        QVERIFY(generateUuidV4() != generateUuidV4());
        QCOMPARE(generateUuidV4().version(), QUuid::Random);
    }
};

QTEST_GUILESS_MAIN(SecretsTest)
#include "secrets_test.moc"

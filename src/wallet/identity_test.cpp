/*
 * Checks identifiers and personal-message signatures from generation through to recovery of the
 * signer. Identifiers are made from fixed times, so the suffix can be compared exactly while the
 * random part is checked only for form and repeats. Signatures are verified by recovering the
 * address and comparing it with the one derived from the same key. Data-driven tests pair each
 * _data method, which fills the table, with the method of the same name that runs once per row.
 */
#include "wallet/identity.h"
#include "wallet/keccak.h"
#include "wallet/test_vectors.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::wallet;
using namespace zumbelo::wallet::testing;

namespace {
const QString kKey = QStringLiteral("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
const QRegularExpression kUserIdForm(QStringLiteral("^[0-9a-f]{12}[0-9a-z]{8}$"));
const QRegularExpression kSignatureForm(QStringLiteral("^0x[0-9a-f]{130}$"));
} // namespace

class IdentityTest : public QObject {
    Q_OBJECT
private slots:
    void uuidsAreVersion4()
    {
        QSet<QUuid> seen;
        for (int i = 0; i < 200; ++i) {
            const QUuid u = generateUuidV4();
            QCOMPARE(u.version(), QUuid::Random);
            QCOMPARE(u.variant(), QUuid::DCE);
            seen.insert(u);
        }
        // A set drops duplicates, so 200 entries mean that no UUID came up twice.
        QCOMPARE(seen.size(), 200);
    }

    // The time part is the last 8 base-36 digits of the milliseconds.
    void userIdTimeSuffix_data()
    {
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("2023-11-14") << Q_INT64_C(1700000000000) << "loyw3v28";
        QTest::newRow("2025-12-15") << Q_INT64_C(1765800000000) << "mj73q800";
        // 78364164096 is 36 to the power 7, the smallest number with 8 base-36 digits; one
        // millisecond less is "zzzzzzz" and needs the padding.
        QTest::newRow("first 8-digit time, 1972") << Q_INT64_C(78364164096) << "10000000";
        QTest::newRow("last 7-digit time, padded") << Q_INT64_C(78364164095) << "0zzzzzzz";
        QTest::newRow("epoch, padded") << Q_INT64_C(0) << "00000000";
        QTest::newRow("negative clock, as epoch") << Q_INT64_C(-5) << "00000000";
        // This is 36 to the power 8 plus 5, "100000005" in base 36, so the leading 1 is cut off.
        QTest::newRow("9 digits after 2059, last 8 kept") << Q_INT64_C(2821109907461) << "00000005";
    }
    void userIdTimeSuffix()
    {
        QFETCH(qint64, nowMs);
        QFETCH(QString, suffix);
        const QString id = generateUserId(nowMs);
        QVERIFY2(kUserIdForm.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(id.right(8), suffix);
    }

    void userIdFromClockAndRandomPart()
    {
        // The clock stands still, so the suffix is the same in each round and only the first 12
        // characters can tell the identifiers apart.
        ManualClock clock(1700000000000);
        QSet<QString> prefixes;
        for (int i = 0; i < 50; ++i) {
            const QString id = generateUserId(clock);
            QCOMPARE(id.size(), 20);
            QVERIFY(kUserIdForm.match(id).hasMatch());
            QCOMPARE(id.right(8), QStringLiteral("loyw3v28"));
            prefixes.insert(id.left(12));
        }
        QCOMPARE(prefixes.size(), 50);
        // The real clock gives a time of this era: 8 digits, no padding.
        const QString now = generateUserId();
        QVERIFY(kUserIdForm.match(now).hasMatch());
        // Index 12 is the first character of the time part, where padding would show as "0".
        QVERIFY(now.at(12) != QLatin1Char('0'));
    }

    void userIdSignature()
    {
        const QString userId = generateUserId(1700000000000);
        auto sig = signUserId(userId, kKey);
        WALLET_VERIFY_OK(sig);
        QVERIFY2(kSignatureForm.match(*sig).hasMatch(), qPrintable(*sig));
        // The last byte is v: 0x1b is 27 and 0x1c is 28, for recovery ids 0 and 1.
        QVERIFY(sig->endsWith(QLatin1String("1b")) || sig->endsWith(QLatin1String("1c")));

        // Deterministic, and the key text's prefix and case do not matter.
        QCOMPARE(*signUserId(userId, kKey), *sig);
        // mid(2) drops the "0x", so this covers the bare and the upper-case form in one call.
        QCOMPARE(*signUserId(userId, kKey.mid(2).toUpper()), *sig);

        // The message signed is the 32-byte digest of the identifier; it recovers the key's address.
        const QByteArray raw = hexBytes(*sig);
        const PrivateKey key = *PrivateKey::fromHex(kKey);
        auto signer = recoverPersonalSigner(keccak256(userId.toUtf8()), raw);
        WALLET_VERIFY_OK(signer);
        QCOMPARE(*signer, key.addressBytes());
        // Recovery over a different message may fail or may yield some unrelated address. Both
        // outcomes are fine, as long as the signer's address does not come back.
        auto wrong = recoverPersonalSigner(userId.toUtf8(), raw);
        QVERIFY(!wrong.ok() || *wrong != key.addressBytes());

        // Another identifier, another signature.
        QVERIFY(*signUserId(generateUserId(1700000000001), kKey) != *sig);
    }

    void bothRecoveryIdsOccur()
    {
        QSet<QString> tails;
        // Each identifier has a different time and random part, so its recovery id is close to a
        // coin toss. The loop stops once both endings have been seen; 64 equal ones in a row is
        // practically impossible.
        for (int i = 0; i < 64 && tails.size() < 2; ++i)
            tails.insert(signUserId(generateUserId(1700000000000 + i), kKey)->right(2));
        QCOMPARE(tails, (QSet<QString>{"1b", "1c"}));
    }

    void signUserIdWithBadKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("short") << kKey.left(60);
        // 65 characters are "0x" and 63 digits, so the added "z" completes 64 and the text passes
        // the length check, failing on the digit itself.
        QTest::newRow("not hex") << kKey.left(65) + 'z';
        QTest::newRow("zero") << "0x" + QString(64, '0');
        // The smallest value above the valid range: well-formed hex that is refused only by the
        // curve's range check.
        QTest::newRow("curve order") << "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    }
    void signUserIdWithBadKey()
    {
        QFETCH(QString, key);
        auto sig = signUserId(QStringLiteral("0123456789abloyw3v28"), key);
        QVERIFY(!sig.ok());
        QVERIFY2(sig.errorText().startsWith(QStringLiteral("Error al firmar el ID de usuario: Clave privada inválida")),
                 qPrintable(sig.errorText()));
        // The error must not leak key digits. The size guard leaves out the empty row, where mid()
        // gives an empty string and contains() would be true for any message.
        if (key.size() > 10)
            QVERIFY(!sig.errorText().contains(key.mid(2, 10), Qt::CaseInsensitive));
    }

    void personalSignaturesOfAnyLength()
    {
        const PrivateKey key = *PrivateKey::fromHex(kKey);
        // The length is hashed as decimal text, so 9 to 10 and 99 to 100 are the points where it
        // grows by a digit. 0 checks that an empty message can be signed too.
        for (int len : {0, 1, 9, 10, 32, 99, 100, 1000}) {
            const QByteArray message(len, 'a');
            auto sig = personalSign(key, message);
            WALLET_VERIFY_OK(sig);
            QCOMPARE(sig->size(), 65);
            auto signer = recoverPersonalSigner(message, *sig);
            WALLET_VERIFY_OK(signer);
            QCOMPARE(*signer, key.addressBytes());
            // v 0/1 is read like 27/28.
            QByteArray zeroBased = *sig;
            // Turns 27 or 28 into the bare recovery id 0 or 1.
            zeroBased[64] = char(quint8(zeroBased[64]) - 27);
            QCOMPARE(*recoverPersonalSigner(message, zeroBased), key.addressBytes());
        }
    }

    void malformedSignatures()
    {
        const QByteArray good = *personalSign(*PrivateKey::fromHex(kKey), "x");
        // One byte short and one byte long: the size must be exactly 65.
        QVERIFY(!recoverPersonalSigner("x", good.left(64)).ok());
        QVERIFY(!recoverPersonalSigner("x", good + '\0').ok());
        // 2 and 26 are below 27 and are taken as they are; 29 and 35 are reduced to 2 and 8. None
        // of the four ends as 0 or 1.
        for (int v : {2, 26, 29, 35}) {
            QByteArray bad = good;
            bad[64] = char(v);
            QVERIFY2(!recoverPersonalSigner("x", bad).ok(), qPrintable(QString::number(v)));
        }
    }
};

QTEST_GUILESS_MAIN(IdentityTest)
#include "identity_test.moc"

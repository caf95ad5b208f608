/*
 * Tests hashing, key parsing, address derivation and signatures against reference vectors and
 * against properties that hold for any key. Known vectors fix the exact output bytes, while random
 * keys exercise the sign and recover round trip. The key-text tables cover each stage at which
 * parsing can refuse a text: length, digits and range. Refused inputs must also produce an error
 * that does not quote the key.
 */
#include "wallet/keccak.h"
#include "wallet/keys.h"
#include "wallet/test_vectors.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::wallet;
using namespace zumbelo::wallet::testing;

namespace {
// secp256k1 group order n and n/2.
const QByteArray kOrder = QByteArray::fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
// The order is odd, so this is n/2 rounded down: the largest s that counts as low.
const QByteArray kHalfOrder = QByteArray::fromHex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");

QByteArray bytesOf(const std::array<unsigned char, 32> &a) { return QByteArray(reinterpret_cast<const char *>(a.data()), 32); }

// For keys a test takes as valid. A bad one stops the whole run, because a helper that returns a
// value cannot use the QVERIFY macros.
PrivateKey keyFromHex(const QString &hex)
{
    auto k = PrivateKey::fromHex(hex);
    if (!k)
        qFatal("bad key in test: %s", qPrintable(k.errorText()));
    return std::move(k).value();
}
} // namespace

class KeysTest : public QObject {
    Q_OBJECT
private slots:
    void keccakOfReferenceInputs()
    {
        const QJsonArray cases = loadVectors("ethereum.json")["keccak256"].toArray();
        // Without this, an empty or missing list would let the loop below pass having checked
        // nothing.
        QVERIFY(!cases.isEmpty());
        for (const auto &c : cases) {
            const QJsonObject o = c.toObject();
            QCOMPARE(toPrefixedHex(keccak256(o["input_utf8"].toString().toUtf8())), o["digest"].toString());
        }
    }

    void addressesOfKnownKeys()
    {
        const QJsonArray accounts = loadVectors("ethereum.json")["bip44_first_account"].toArray();
        QVERIFY(accounts.size() >= 2);
        for (const auto &a : accounts) {
            const QJsonObject o = a.toObject();
            const PrivateKey key = keyFromHex(o["privateKey"].toString());
            // Writing the key back must give the same text, which shows that parsing neither lost
            // nor reordered bytes.
            QCOMPARE(key.toHex(), o["privateKey"].toString());
            QCOMPARE(key.address(), o["address"].toString());
            QCOMPARE(key.addressBytes(), hexBytes(o["address"].toString()));
            QCOMPARE(key.publicKey().size(), 64);
        }
    }

    // The EIP-155 example was signed with an RFC 6979 nonce: our signature of its signing
    // hash must equal the r and s at the end of the signed transaction, byte for byte.
    void signatureMatchesKnownTransaction()
    {
        const QJsonObject ex = loadVectors("ethereum.json")["eip155_example"].toObject();
        const PrivateKey key = keyFromHex(ex["privateKey"].toString());
        const QByteArray hash = hexBytes(ex["signingHash"].toString());
        const QByteArray signedTx = hexBytes(ex["signed"].toString());
        // ... v, 0xa0 r(32), 0xa0 s(32)
        const QByteArray tail = signedTx.right(67);
        // The tail is 1 + 1 + 32 + 1 + 32 = 67 bytes, so the two length prefixes sit at 1 and 34,
        // r starts at 2 and s at 35. 0xa0 is RLP's prefix for a 32-byte string, 0x80 + 32; it
        // would be missing here if r or s were shorter.
        QCOMPARE(quint8(tail[1]), quint8(0xa0));
        QCOMPARE(quint8(tail[34]), quint8(0xa0));
        const int v = quint8(tail[0]);
        const int chainId = ex["chainId"].toInt();

        auto sig = key.signDigest(hash);
        WALLET_VERIFY_OK(sig);
        QCOMPARE(bytesOf(sig->r), tail.mid(2, 32));
        QCOMPARE(bytesOf(sig->s), tail.mid(35, 32));
        // EIP-155 stores v as 35 + 2 * chainId + recovery id. On chain 1, 37 means id 0 and 38
        // means id 1.
        QCOMPARE(sig->recoveryId, v - 35 - 2 * chainId);
    }

    void signaturesAreDeterministicLowSAndRecoverable()
    {
        auto *rng = QRandomGenerator::global();
        for (int i = 0; i < 64; ++i) {
            QByteArray keyBytes(32, 0);
            // Eight 32-bit values fill the 32 bytes.
            rng->fillRange(reinterpret_cast<quint32 *>(keyBytes.data()), 8);
            auto key = PrivateKey::fromBytes(keyBytes);
            if (!key)
                continue; // astronomically unlikely out-of-range draw
            QByteArray digest(32, 0);
            rng->fillRange(reinterpret_cast<quint32 *>(digest.data()), 8);

            auto a = key->signDigest(digest);
            // The same digest is signed twice, because only a nonce derived from key and digest
            // makes the two results equal.
            auto b = key->signDigest(digest);
            QVERIFY(a.ok() && b.ok());
            QCOMPARE(a->toBytes(), b->toBytes());
            // Both sides are 32 bytes, big-endian, so comparing them byte by byte is the same as
            // comparing the numbers.
            QVERIFY2(bytesOf(a->s) <= kHalfOrder, "s must be in the lower half");
            // Ids 2 and 3 need a nonce point whose x is at or above the group order, which random
            // draws practically never hit.
            QVERIFY(a->recoveryId == 0 || a->recoveryId == 1);

            auto recovered = recoverAddress(digest, *a);
            QVERIFY(recovered.ok());
            QCOMPARE(*recovered, key->addressBytes());

            // Another digest or the other recovery id no longer names this signer.
            QByteArray other = digest;
            // Flipping one bit is enough to make it a different digest.
            other[0] = char(other[0] ^ 1);
            auto wrong = recoverAddress(other, *a);
            // Recovery may fail or give another address; either is accepted.
            QVERIFY(!wrong.ok() || *wrong != key->addressBytes());
            RecoverableSignature flipped = *a;
            // Swaps 0 and 1, which selects the other curve point with the same x and so a
            // different public key.
            flipped.recoveryId ^= 1;
            auto wrongId = recoverAddress(digest, flipped);
            QVERIFY(!wrongId.ok() || *wrongId != key->addressBytes());
        }
    }

    void toBytesLayout()
    {
        RecoverableSignature sig;
        // Different fill bytes for r and s make a swapped order visible.
        sig.r.fill(0x11);
        sig.s.fill(0x22);
        sig.recoveryId = 1;
        const QByteArray b = sig.toBytes();
        QCOMPARE(b.size(), 65);
        QCOMPARE(b.left(32), QByteArray(32, 0x11));
        QCOMPARE(b.mid(32, 32), QByteArray(32, 0x22));
        QCOMPARE(int(quint8(b[64])), 28);
        // With base 0, the last byte is the bare recovery id.
        QCOMPARE(int(quint8(sig.toBytes(0)[64])), 1);
    }

    void badKeyTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // The reason column holds a fragment of the expected message, enough to tell which check
        // refused the text.
        QTest::newRow("empty") << QString() << "64";
        QTest::newRow("only prefix") << "0x" << "64";
        QTest::newRow("odd length") << "0x" + QString(63, 'a') << "64";
        QTest::newRow("too long") << "0x" + QString(66, 'a') << "64";
        QTest::newRow("non-hex digit") << "0x" + QString(63, 'a') + 'g' << "hexadecimales";
        // 31 + 1 + 32 is 64 characters, so the length check passes. Trimming leaves the inner
        // space alone and the digit check refuses it.
        QTest::newRow("space inside") << QString(31, 'a') + ' ' + QString(32, 'a') << "hexadecimales";
        // This row and the ones after it are well-formed hex, so they get as far as the range
        // check.
        QTest::newRow("zero") << "0x" + QString(64, '0') << "rango";
        QTest::newRow("curve order") << "0x" + QString::fromLatin1(kOrder.toHex()) << "rango";
        QTest::newRow("order plus one") << "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142" << "rango";
        QTest::newRow("all ff") << "0x" + QString(64, 'f') << "rango";
    }
    void badKeyTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        auto key = PrivateKey::fromHex(text);
        QVERIFY(!key.ok());
        QVERIFY2(key.errorText().contains(reason), qPrintable(key.errorText()));
        // The offending text never shows up in the message.
        const QString digits = text.startsWith("0x") ? text.mid(2) : text;
        // Looks for the first 8 digits in the message. Shorter texts are left out: an empty one
        // would be found in any string.
        if (digits.size() >= 8)
            QVERIFY(!key.errorText().contains(digits.left(8), Qt::CaseInsensitive));
    }

    void goodKeyTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical");
        const QString one = "0x" + QString(63, '0') + '1';
        QTest::newRow("one, bare") << QString(63, '0') + '1' << one;
        QTest::newRow("one, prefixed") << one << one;
        QTest::newRow("upper case with 0X") << "0X" + QString(63, '0') + '1' << one;
        // Whitespace is trimmed before the prefix is looked for, so a leading space does not hide
        // the "0x".
        QTest::newRow("surrounding whitespace") << " " + one + "\n" << one;
        // The largest valid key, one below the order. The upper-case input also shows that output
        // is lower case.
        QTest::newRow("order minus one") << "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140"
                                         << "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
    }
    void goodKeyTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        auto key = PrivateKey::fromHex(text);
        WALLET_VERIFY_OK(key);
        QCOMPARE(key->toHex(), canonical);
    }

    void keyOneHasTheGeneratorAsPublicKey()
    {
        const PrivateKey one = keyFromHex(QString(63, '0') + '1');
        // The public key is the secret times the generator, so secret 1 gives the generator
        // itself. The constant is its published X coordinate; Y is not compared.
        QCOMPARE(one.publicKey().left(32),
                 QByteArray::fromHex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"));
    }

    void wrongLengthsAreRefused()
    {
        // One byte either side of 32, for keys here and for digests below.
        QVERIFY(!PrivateKey::fromBytes(QByteArray(31, 1)).ok());
        QVERIFY(!PrivateKey::fromBytes(QByteArray(33, 1)).ok());
        const PrivateKey key = keyFromHex(QString(63, '0') + '7');
        QVERIFY(!key.signDigest(QByteArray(31, 1)).ok());
        QVERIFY(!key.signDigest(QByteArray(33, 1)).ok());
        auto sig = key.signDigest(QByteArray(32, 1));
        QVERIFY(sig.ok());
        QVERIFY(!recoverAddress(QByteArray(31, 1), *sig).ok());
        RecoverableSignature bad = *sig;
        // The first value above the valid range 0 to 3.
        bad.recoveryId = 4;
        QVERIFY(!recoverAddress(QByteArray(32, 1), bad).ok());
        // Starts again from the valid signature, so that r is the only thing wrong in the last
        // case.
        bad = *sig;
        bad.r.fill(0); // r = 0 is not a signature
        QVERIFY(!recoverAddress(QByteArray(32, 1), bad).ok());
    }
};

QTEST_GUILESS_MAIN(KeysTest)
#include "keys_test.moc"

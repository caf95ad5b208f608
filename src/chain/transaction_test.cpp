// Legacy transactions under EIP-155: the published example, other chains, read-back, refusals.

#include "chain/hex.h"
#include "chain/rlp.h"
#include "wallet/test_vectors.h"
#include "chain/transaction.h"
#include "wallet/keccak.h"
#include "wallet/keys.h"

#include <QJsonArray>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::chain;

namespace {

// Dereferences the parse result directly, so the vector file must hold valid hex here.
QByteArray bytesOf(const QJsonValue &v) { return *fromHex(v.toString()); }

wallet::PrivateKey key(const QString &hex) { return *wallet::PrivateKey::fromHex(hex); }

const QString kAnvilKey = QStringLiteral("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");

// A contract call with every field set, used as the starting point by the tests that alter or sign
// a transaction.
LegacyTransaction sampleCall()
{
    LegacyTransaction tx;
    // Zero is a set nonce, unlike an empty optional, and is encoded as the empty string 0x80.
    tx.nonce = 0;
    tx.gasPrice = u256(1000000000);
    tx.gasLimit = 450000;
    tx.to = QByteArray::fromHex("5fbdb2315678afecb367f032d93f642f64180aa3");
    tx.value = u256("10000000000000000");
    // 4 + 100 = 104 bytes, above the 55 that fit the short RLP form, so the data field is written
    // with the long prefix b8 68.
    tx.data = QByteArray::fromHex("deadbeef") + QByteArray(100, '\x01');
    return tx;
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table of
// rows for the slot of the same name without that ending, which then runs once per row.
class TransactionTest : public QObject {
    Q_OBJECT
private slots:
    // Hashes the UTF-8 input of the first keccak256 entry in the vector file and compares it with
    // the digest stored beside it.
    void keccakOfEmpty()
    {
        const QJsonObject v = wallet::testing::loadVectors(QStringLiteral("ethereum.json"))
                                  .value(QLatin1String("keccak256")).toArray().first().toObject();
        QCOMPARE(toHex(wallet::keccak256(v.value(QLatin1String("input_utf8")).toString().toUtf8())),
                 v.value(QLatin1String("digest")).toString());
    }

    // Checks the stages one by one against the stored values: signing payload, its hash, then the
    // signed bytes. A mismatch therefore shows whether the encoding or the signature went wrong.
    // Comparing whole signed bytes works only because signing is deterministic.
    void eip155Example()
    {
        const QJsonObject v = wallet::testing::loadVectors(QStringLiteral("ethereum.json"))
                                  .value(QLatin1String("eip155_example")).toObject();
        LegacyTransaction tx;
        tx.nonce = u256(v.value(QLatin1String("nonce")).toInteger());
        tx.gasPrice = *parseDecimal(v.value(QLatin1String("gasPrice")).toString());
        tx.gasLimit = u256(v.value(QLatin1String("gas")).toInteger());
        tx.to = bytesOf(v.value(QLatin1String("to")));
        tx.value = *parseDecimal(v.value(QLatin1String("value")).toString());
        tx.data = bytesOf(v.value(QLatin1String("data")));
        const quint64 chainId = quint64(v.value(QLatin1String("chainId")).toInteger());

        const auto payload = signingPayload(tx, chainId);
        QVERIFY(payload.ok());
        QCOMPARE(toHex(*payload), v.value(QLatin1String("signingData")).toString());
        QCOMPARE(toHex(wallet::keccak256(*payload)), v.value(QLatin1String("signingHash")).toString());

        const auto raw = signLegacyTransaction(tx, chainId, key(v.value(QLatin1String("privateKey")).toString()));
        QVERIFY(raw.ok());
        QCOMPARE(toHex(*raw), v.value(QLatin1String("signed")).toString());
        QCOMPARE(transactionHash(*raw), wallet::keccak256(*raw));
    }

    // Signed for a chain, read back: fields, chain id from v, sender from the signature.
    void signAndReadBack_data()
    {
        QTest::addColumn<quint64>("chainId");
        QTest::addColumn<bool>("creation");
        QTest::newRow("BNB Smart Chain") << quint64(56) << false;
        QTest::newRow("BNB testnet") << quint64(97) << false;
        // 12884901885 needs 34 bits, so this row catches a chain id or v cut down to 32 bits
        // anywhere on the way out or back.
        QTest::newRow("large chain id") << quint64(4294967295ULL * 3) << false;
        QTest::newRow("contract creation") << quint64(56) << true;
    }
    void signAndReadBack()
    {
        QFETCH(quint64, chainId);
        QFETCH(bool, creation);
        LegacyTransaction tx = sampleCall();
        // An unset recipient is written as an empty string and must come back as unset, which the
        // comparison of tx.to below covers.
        if (creation)
            tx.to.reset();
        const auto k = key(kAnvilKey);
        const auto raw = signLegacyTransaction(tx, chainId, k);
        QVERIFY(raw.ok());
        const auto back = decodeLegacyTransaction(*raw);
        QVERIFY2(back.ok(), qPrintable(back.ok() ? QString() : back.errorText()));
        QCOMPARE(back->chainId, std::optional<quint64>(chainId));
        // The recovery id may be 0 or 1, so both values are accepted: 147 or 148 for chain 56.
        QVERIFY(back->v == u256(chainId) * 2 + 35 || back->v == u256(chainId) * 2 + 36);
        QCOMPARE(back->from, k.addressBytes());
        QCOMPARE(*back->tx.nonce, *tx.nonce);
        QCOMPARE(back->tx.gasPrice, tx.gasPrice);
        QCOMPARE(back->tx.gasLimit, tx.gasLimit);
        QCOMPARE(back->tx.to, tx.to);
        QCOMPARE(back->tx.value, tx.value);
        QCOMPARE(back->tx.data, tx.data);
        // Same inputs, same bytes (deterministic nonces).
        QCOMPARE(*signLegacyTransaction(tx, chainId, k), *raw);
    }

    // A signature without a chain id (v 27/28) reads back without one, with its sender.
    void readBackWithoutChainId()
    {
        const LegacyTransaction tx = sampleCall();
        const auto k = key(kAnvilKey);
        // The list is put together by hand because signLegacyTransaction always works a chain id
        // into both the payload and v.
        const QList<QByteArray> fields{rlp::encodeUint(*tx.nonce), rlp::encodeUint(tx.gasPrice),
                                       rlp::encodeUint(tx.gasLimit), rlp::encodeBytes(*tx.to),
                                       rlp::encodeUint(tx.value), rlp::encodeBytes(tx.data)};
        const auto sig = k.signDigest(wallet::keccak256(rlp::encodeList(fields)));
        QVERIFY(sig.ok());
        // Appends v, r and s to the same six encoded fields that were signed. Adding 27 to the
        // recovery id sends the decoder into its branch without a chain id, where it rebuilds the
        // payload from those six fields.
        const QByteArray raw = rlp::encodeList(
            fields + QList<QByteArray>{rlp::encodeUint(27 + sig->recoveryId),
                                       rlp::encodeUint(fromBigEndian(QByteArray(reinterpret_cast<const char *>(sig->r.data()), 32))),
                                       rlp::encodeUint(fromBigEndian(QByteArray(reinterpret_cast<const char *>(sig->s.data()), 32)))});
        const auto back = decodeLegacyTransaction(raw);
        QVERIFY(back.ok());
        QCOMPARE(back->chainId, std::nullopt);
        QCOMPARE(back->from, k.addressBytes());
    }

    // The number in each row selects the single input that refusedTransactions spoils; everything
    // else stays as in sampleCall with chain 56, so the refusal can be put down to that input.
    void refusedTransactions_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("nonce unset") << 0;
        QTest::newRow("recipient of 19 bytes") << 1;
        QTest::newRow("chain id 0") << 2;
    }
    void refusedTransactions()
    {
        QFETCH(int, fault);
        LegacyTransaction tx = sampleCall();
        quint64 chainId = 56;
        if (fault == 0)
            tx.nonce.reset();
        if (fault == 1)
            tx.to = QByteArray(19, '\x11');
        if (fault == 2)
            chainId = 0;
        const auto raw = signLegacyTransaction(tx, chainId, key(kAnvilKey));
        QVERIFY(!raw.ok());
        // A refusal must also carry a message, not just a failed state.
        QVERIFY(!raw.errorText().isEmpty());
    }

    void unreadableTransactions_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // A valid transaction, from which the truncated and the prefixed rows are made.
        const QByteArray good = *signLegacyTransaction(sampleCall(), 56, key(kAnvilKey));
        QTest::newRow("empty") << QByteArray();
        // The outer list prefix still announces the full length, so the RLP reader finds one byte
        // too few.
        QTest::newRow("cut short") << good.first(good.size() - 1);
        // Well-formed RLP: a byte string holding the single byte 0x80. It gets through rlp::decode
        // and is refused because it is not a list.
        QTest::newRow("not a list") << QByteArray::fromHex("8180");
        // The prefix c8 announces 8 bytes, each an empty string, so the list is sound but one
        // field short of nine.
        QTest::newRow("eight fields") << QByteArray::fromHex("c88080808080808080");
        QTest::newRow("recipient of 5 bytes") << QByteArray::fromHex("cd80808085010203040580808080");
        // Nine fields with 0x1e = 30 in the place of v, which is neither 27 or 28 nor at least 37.
        QTest::newRow("v of 30") << QByteArray::fromHex("c98080808080801e8080");
        // The nonce is the two-byte string 00 01. RLP allows that as a byte string, so the refusal
        // comes from numberField.
        QTest::newRow("number with leading zero") << QByteArray::fromHex("cb8200018080808080808080");
        // The byte 02 is a complete RLP item by itself, which leaves the whole transaction behind
        // it as trailing bytes.
        QTest::newRow("typed transaction") << QByteArray::fromHex("02") + good;
    }
    void unreadableTransactions()
    {
        QFETCH(QByteArray, raw);
        QVERIFY(!decodeLegacyTransaction(raw).ok());
    }
};

// TransactionTest is declared in a source file, so the code moc generates for its Q_OBJECT has to
// be included after the class.
QTEST_GUILESS_MAIN(TransactionTest)
#include "transaction_test.moc"

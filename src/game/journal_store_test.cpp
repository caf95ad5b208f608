// What the journal and the ledger keep in the keyring when the keyring or the network misbehave,
// without a chain: how a failed send is read, records this version cannot read, a locked
// collection, a refused write, the ledger's prune against a list that changed meanwhile, the
// nonce a send accepts, and receipt waits that outlast a wall-clock jump. The test session's
// real keyring.
#include "chain/hex.h"
#include "chain/transaction.h"
#include "core/clock.h"
#include "game/chain_session.h"
#include "game/exits.h"
#include "game/hash_ledger.h"
#include "game/tx_journal.h"
#include "rpc/client.h"
#include "store/keyring.h"
#include "store/testing/refused_writes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

using namespace zumbelo;
using namespace std::chrono_literals;
using chain::u256;

namespace {

QString uniqueService(const char *what)
{
    static int n = 0;
    return QStringLiteral("zumbelo-%1-%2-%3").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid()).arg(++n);
}

template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    auto body = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto t = body();
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000))
        qFatal("keyring call timed out");
    return std::move(*out);
}

store::Keyring::Reply keyringCall(const std::function<void(store::Keyring::Done)> &start)
{
    std::optional<store::Keyring::Reply> out;
    start([&](const store::Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        qFatal("keyring call timed out");
    return *out;
}

std::optional<QString> kread(const store::Keyring &k, const QString &key)
{
    const auto r = keyringCall([&](auto done) { k.read(key, done); });
    if (r.status == store::Keyring::Status::NotFound)
        return std::nullopt;
    if (!r.ok())
        qFatal("keyring read failed: %s", qPrintable(r.detail));
    return r.value;
}

void kwrite(const store::Keyring &k, const QString &key, const QString &value)
{
    if (!keyringCall([&](auto done) { k.write(key, value, done); }).ok())
        qFatal("keyring write failed");
}

const QString kWallet = QStringLiteral("0x") + QString(40, u'a');

game::JournalRecord record(int nonce, const QString &from = kWallet, quint64 chainId = 56)
{
    game::JournalRecord r;
    r.kind = game::JournalRecord::Kind::Payment;
    r.chainId = chainId;
    r.nonce = u256(nonce);
    r.raw = QByteArray::fromHex("f86c0a8504a817c800825208943535353535353535353535353535353535353535") + QByteArray(1, char(nonce));
    r.txHash = chain::toHex(chain::transactionHash(r.raw));
    r.from = from;
    r.nido = 1;
    return r;
}

// The wall clock moves as the test says; the monotonic one only with time.
class JumpingClock final : public Clock {
public:
    std::shared_ptr<Timer> singleShot(Millis d, QObject *c, std::function<void()> fn) override
    {
        return inner.singleShot(d, c, std::move(fn));
    }
    std::shared_ptr<Timer> periodic(Millis p, QObject *c, std::function<void()> fn) override
    {
        return inner.periodic(p, c, std::move(fn));
    }
    qint64 nowMs() const override { return inner.nowMs() + wallOffset; }
    qint64 monotonicMs() const override { return inner.monotonicMs(); }
    ManualClock inner{1'000'000};
    qint64 wallOffset = 0;
};

} // namespace

class JournalStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Only what provably never left, or what the node itself refused, is "not sent"; what was
    // turned away before processing is sent again; the rest is followed to a receipt.
    void sendErrors_data()
    {
        using E = game::SendError;
        QTest::addColumn<QString>("text");
        QTest::addColumn<E>("kind");
        QTest::newRow("refused connection") << "SocketException: Connection refused (h:1)" << E::NotSent;
        QTest::newRow("host lookup") << "SocketException: Failed host lookup: 'h'" << E::NotSent;
        QTest::newRow("tls") << "SocketException: TLS handshake failed: bad certificate (h:1)" << E::NotSent;
        QTest::newRow("wrong chain") << rpc::wrongChainText(97, 56) << E::NotSent;
        QTest::newRow("no client") << "Sin cliente RPC" << E::NotSent;
        QTest::newRow("429") << "HTTP 429: Too many requests" << E::Retry;
        QTest::newRow("-32005") << "JSON-RPC error -32005: limit exceeded" << E::Retry;
        QTest::newRow("502") << "HTTP 502: Bad Gateway" << E::Retry;
        QTest::newRow("closed") << "SocketException: Connection closed before full header was received (h:1)" << E::Retry;
        QTest::newRow("reset") << "SocketException: Connection reset by peer (h:1)" << E::Retry;
        QTest::newRow("funds") << "JSON-RPC error -32000: insufficient funds for gas * price + value" << E::Refused;
        QTest::newRow("intrinsic gas") << "JSON-RPC error -32000: intrinsic gas too low" << E::Refused;
        QTest::newRow("underpriced") << "JSON-RPC error -32000: transaction underpriced" << E::Refused;
        QTest::newRow("replacement underpriced")
            << "JSON-RPC error -32000: replacement transaction underpriced" << E::Ambiguous;
        QTest::newRow("already known") << "JSON-RPC error -32000: already known" << E::Ambiguous;
        QTest::newRow("known transaction") << "JSON-RPC error -32000: known transaction: 0xab" << E::Ambiguous;
        QTest::newRow("nonce too low") << "JSON-RPC error -32003: nonce too low" << E::Ambiguous;
        QTest::newRow("timeout") << "TimeoutException: no answer from the RPC within 20000 ms (h:1)" << E::Ambiguous;
        QTest::newRow("not json") << "FormatException: Unexpected character (at character 1): the answer is not JSON"
                                  << E::Ambiguous;
        QTest::newRow("id mismatch") << "FormatException: answer for request 7, expected 3" << E::Ambiguous;
        QTest::newRow("-32603") << "JSON-RPC error -32603: internal error" << E::Ambiguous;
        QTest::newRow("4xx") << "HTTP 403: Forbidden" << E::Ambiguous;
        QTest::newRow("revert") << "JSON-RPC error 3: execution reverted: hash ya utilizado" << E::Ambiguous;
        // The refusal's words outside a JSON-RPC error prove nothing.
        QTest::newRow("funds in an html page") << "HTTP 400: insufficient funds" << E::Ambiguous;
    }
    void sendErrors()
    {
        QFETCH(QString, text);
        QFETCH(game::SendError, kind);
        QCOMPARE(game::classifySendError(text), kind);
        QCOMPARE(game::isAmbiguousSendError(text), kind == game::SendError::Retry || kind == game::SendError::Ambiguous);
    }

    // The pending nonce a send accepts: the mined count plus this wallet's open records on this
    // chain at or above it.
    void acceptedNonce()
    {
        auto journal = std::make_shared<game::TxJournal>(store::Keyring(uniqueService("nonce")));
        game::JournalRecord replacement = record(5);   // a second transaction at nonce 5
        replacement.raw += QByteArray(1, '\x01');
        replacement.txHash = chain::toHex(chain::transactionHash(replacement.raw));
        for (const auto &r : {record(3), record(5), replacement, record(6), record(7, QStringLiteral("0x") + QString(40, u'b')),
                              record(8, kWallet, 97)})
            QVERIFY(await(journal->add(r)));
        QCOMPARE(game::highestAcceptedNonce(*journal, kWallet.toUpper().replace(QLatin1String("0X"), QLatin1String("0x")),
                                            56, u256(4)),
                 u256(6));
        QCOMPARE(game::highestAcceptedNonce(*journal, kWallet, 56, u256(10)), u256(10));
        QCOMPARE(game::highestAcceptedNonce(*journal, kWallet, 56, u256(0)), u256(3));
        QVERIFY(game::nonceAheadText(QStringLiteral("rpc.example"), 40, 6).contains(QStringLiteral("rpc.example")));
        // A replacement's least price: a tenth more, rounded up, so a node takes it.
        for (const auto &[original, least] : {std::pair<quint64, quint64>{1'000'000'000, 1'100'000'000}, {10, 11}, {11, 13}, {1, 2}})
            QCOMPARE(game::replacementGasPrice(u256(original)), u256(least));
    }

    // A pending exit holds back only the same exit; and every exit keeps a fifth of gas over its
    // estimate.
    void exitsBlockOnlyThemselves()
    {
        using K = game::JournalRecord::Kind;
        auto exitRecord = [](K kind, const QString &hash, int nido = 0, int canasta = 0) {
            game::JournalRecord r = record(1);
            r.kind = kind;
            r.hash = hash;
            r.nido = nido;
            r.canasta = canasta;
            r.contract = QStringLiteral("0x") + QString(40, u'c');
            return r;
        };
        const QString h1 = QStringLiteral("0x") + QString(64, u'1'), h2 = QStringLiteral("0x") + QString(64, u'2');
        const auto withdrawal = game::ExitRequest::withdrawal(kWallet);
        const auto refundH1 = game::ExitRequest::hashRefund(h1.toUpper().replace(QLatin1String("0X"), QLatin1String("0x")));
        const auto basket23 = game::ExitRequest::basketRefund(2, 3);
        const QString kOtherContract = QStringLiteral("0x") + QString(40, u'e');
        auto inContract = [](game::ExitRequest r, const QString &contrato) {
            r.contrato = contrato;
            return r;
        };
        const struct {
            game::JournalRecord record;
            game::ExitRequest request;
            bool blocks;
        } cases[] = {
            {exitRecord(K::Withdrawal, kWallet), withdrawal, true},
            {exitRecord(K::Withdrawal, kWallet), refundH1, false},
            {exitRecord(K::HashRefund, h1), refundH1, true},
            {exitRecord(K::HashRefund, h2), refundH1, false},
            {exitRecord(K::HashRefund, h1), withdrawal, false},
            {exitRecord(K::BasketRefund, {}, 2, 3), basket23, true},
            {exitRecord(K::BasketRefund, {}, 2, 4), basket23, false},
            {exitRecord(K::BasketRefund, {}, 1, 3), basket23, false},
            {exitRecord(K::Payment, h1, 2, 3), basket23, false},
            // An earlier contract's exits are held back only by that contract's records.
            {exitRecord(K::Withdrawal, kWallet), inContract(withdrawal, QStringLiteral("0x") + QString(40, u'C')), true},
            {exitRecord(K::Withdrawal, kWallet), inContract(withdrawal, kOtherContract), false},
            {exitRecord(K::HashRefund, h1), inContract(refundH1, kOtherContract), false},
            {exitRecord(K::BasketRefund, {}, 2, 3), inContract(basket23, kOtherContract), false},
        };
        for (const auto &c : cases)
            QCOMPARE(game::exitRecordBlocks(c.record, c.request), c.blocks);
        QCOMPARE(game::exitGasLimit(100000), u256(120000));
        QCOMPARE(game::exitGasLimit(99999), u256(119998));
    }

    // Entries this version cannot read stay as they were through later writes.
    void unreadableRecordsAreKept()
    {
        const store::Keyring keyring(uniqueService("journal-unreadable"));
        QJsonObject future = record(1).toJson();
        future.insert(QStringLiteral("tipo"), QStringLiteral("otroTipo"));
        const QJsonArray stored{record(2).toJson(), future, 42};
        kwrite(keyring, game::TxJournal::kKey, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));

        auto journal = std::make_shared<game::TxJournal>(keyring);
        QVERIFY(await(journal->load()));
        QCOMPARE(journal->records().size(), 1);
        QCOMPARE(journal->unreadable().size(), 2);
        QVERIFY(await(journal->add(record(3))));
        QVERIFY(await(journal->remove(record(2).txHash)));

        const QJsonArray after = QJsonDocument::fromJson(kread(keyring, game::TxJournal::kKey)->toUtf8()).array();
        QVERIFY(after.contains(future));
        QVERIFY(after.contains(42));
        QVERIFY(after.contains(record(3).toJson()));
        QCOMPARE(after.size(), 3);

        // A text that is not a list at all is not read, and not written over.
        const QString damaged = QStringLiteral("{\"no\": \"lista\"");
        kwrite(keyring, game::TxJournal::kKey, damaged);
        auto fresh = std::make_shared<game::TxJournal>(keyring);
        QVERIFY(!await(fresh->load()));
        QVERIFY(!await(fresh->add(record(4))));
        QCOMPARE(kread(keyring, game::TxJournal::kKey), std::optional<QString>(damaged));
    }

    // A refused journal write keeps nothing in memory either.
    void refusedJournalWrite()
    {
        const QString service = uniqueService("journal-refused");
        auto journal = std::make_shared<game::TxJournal>(store::Keyring(service));
        {
            store::testing::RefusedWrites refuse(service, game::TxJournal::kKey);
            QVERIFY(!await(journal->add(record(1))));
            QCOMPARE(refuse.refused(), 1);
        }
        QVERIFY(journal->records().isEmpty());
        QVERIFY(await(journal->add(record(2))));
        QCOMPARE(journal->records().size(), 1);
    }

    // The prune takes out what the check dropped from the list as it is now; a hash appended
    // while the check ran stays. When the archive cannot be written, nothing leaves.
    void pruneKeepsWhatCameMeanwhile()
    {
        const QString service = uniqueService("ledger-prune");
        const store::Keyring keyring(service);
        const QString a = QStringLiteral("0x") + QString(64, u'a'), b = QStringLiteral("0x") + QString(64, u'b'),
                      c = QStringLiteral("0x") + QString(64, u'c');
        game::HashLedger ledger(keyring);
        ledger.setEntries({{2, {a, b}}});
        // The check read [a, b] and found a spent; c was paid for meanwhile.
        QVERIFY(await(ledger.append(2, c)));
        const QList<game::LedgerDrop> dropped{{a, QStringLiteral("usado")}};
        {
            store::testing::RefusedWrites refuse(service, game::HashLedger::currentArchiveKey());
            QVERIFY(!await(ledger.prune(2, dropped, 0)));
            QCOMPARE(refuse.refused(), 1);
        }
        QCOMPARE(ledger.hashes(2), (QStringList{a, b, c}));
        QCOMPARE(kread(keyring, game::HashLedger::currentKey()),
                 std::optional<QString>(QStringLiteral("{\"2\":[\"%1\",\"%2\",\"%3\"]}").arg(a, b, c)));

        QVERIFY(await(ledger.prune(2, dropped, 0)));
        QCOMPARE(ledger.hashes(2), (QStringList{b, c}));
        QCOMPARE(kread(keyring, game::HashLedger::currentKey()),
                 std::optional<QString>(QStringLiteral("{\"2\":[\"%1\",\"%2\"]}").arg(b, c)));
    }

    // A receipt wait ends at its deadline on the monotonic clock, whatever the wall clock does.
    void receiptWaitOutlastsAWallClockJump()
    {
        JumpingClock clock;
        // Nothing listens there: each read fails at once.
        rpc::RpcClient *client = game::makeChainClient(QStringLiteral("https://127.0.0.1:9"), &clock, 2s, nullptr);
        QObject guard;
        std::optional<game::ReceiptWait> out;
        const qint64 deadline = clock.monotonicMs() + 10'000;
        auto body = [&]() -> QCoro::Task<> {
            out = co_await game::waitForReceipt(client, QStringLiteral("0x") + QString(64, u'1'), clock, deadline, 1s, &guard);
        };
        auto task = body();
        QTest::qWait(50);
        clock.wallOffset = -3'600'000;   // the system's time set back an hour
        QElapsedTimer t;
        t.start();
        while (!out && t.elapsed() < 15000) {
            QTest::qWait(20);
            if (clock.inner.monotonicMs() < deadline + 60'000)
                clock.inner.advance(500ms);
        }
        QVERIFY2(out.has_value(), "the wait went on past its deadline");
        QVERIFY(!out->receipt);
        QVERIFY(out->lastError);
        client->close();
        delete client;
    }

    // A locked collection reads as "not found": the journal then reports a failure and writes
    // nothing over what is stored. Run alone, in a keyring session of its own that it locks.
    void lockedCollectionIsNotAnEmptyJournal()
    {
        if (qEnvironmentVariable("ZUMBELO_LOCK_KEYRING") != QLatin1String("1"))
            QSKIP("locks the session's keyring: run alone with ZUMBELO_LOCK_KEYRING=1");
        const store::Keyring keyring(uniqueService("journal-locked"));
        auto before = std::make_shared<game::TxJournal>(keyring);
        QVERIFY(await(before->add(record(1))));

        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
        const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        auto journal = std::make_shared<game::TxJournal>(keyring);
        const auto loaded = await(journal->load());
        QVERIFY(!loaded);
        QVERIFY(loaded.errorText().contains(QStringLiteral("bloqueado")));
        QVERIFY(!journal->loaded());
        QVERIFY(!await(journal->add(record(2))));
    }
};

QTEST_GUILESS_MAIN(JournalStoreTest)
#include "journal_store_test.moc"

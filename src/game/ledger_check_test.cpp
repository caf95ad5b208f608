// The ledger check against the sandbox chain behind its HTTPS front: real payments of two
// wallets for nest 3, some of them spent by entering a basket, then the check of stored lists
// with the front telling the truth, lying (fault "result") or failing, and the archive the
// dropped hashes go to (the test session's real keyring).
#include "game/ledger_check.h"

#include "game/testing/devchain_support.h"

#include "core/config.h"
#include "game/chain_session.h"
#include "game/hash_ledger.h"
#include "game/nido_logic.h"
#include "store/keyring.h"
#include "wallet/wallet_data.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using game::LedgerCheckOutcome;
using game::LedgerDrop;

namespace {

constexpr int kNido = 3;
const QString kMalformed = QStringLiteral("0X") + QString(64, QLatin1Char('a'));   // "0X" is not ours

QJsonValue front(const QString &method, const QJsonArray &params = {}) { return call(method, params); }

QJsonObject resultFault(const QString &method, const QJsonValue &value, int times = 0)
{
    QJsonObject f{{QStringLiteral("method"), method}, {QStringLiteral("kind"), QStringLiteral("result")},
                  {QStringLiteral("value"), value}};
    if (times > 0)
        f.insert(QStringLiteral("times"), times);
    return f;
}
QJsonObject delayFault(const QString &method, int ms)
{
    return {{QStringLiteral("method"), method}, {QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("ms"), ms}};
}
// The ABI form of `true` (and of the address 0x…01).
const QString kWordOne = QStringLiteral("0x") + QString(63, QLatin1Char('0')) + QLatin1Char('1');

// Enters some basket of the nest with `hash` (baskets other tests filled are skipped).
void spend(const wallet::WalletData &w, const QString &hash)
{
    for (int canasta = 1; canasta <= 10; ++canasta) {
        if (enterDirectly(w, hash, kNido, canasta))
            return;
    }
    qFatal("no basket took the entry");
}

} // namespace

class LedgerCheckTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { front(QStringLiteral("sandbox_clearFaults")); }
    void cleanup() { front(QStringLiteral("sandbox_clearFaults")); }

    void check_data();
    void check();
    void prunedHashesGoToTheBoundedArchive();
    void damagedArchivePrunesNothing();

private:
    // Runs the check of `stored` as wallet A with a client of its own (so the chain is asked anew).
    LedgerCheckOutcome runCheck(const QStringList &stored);
    QString substitute(QString text) const;
    QStringList substitute(const QStringList &list) const;

    wallet::WalletData m_a = *wallet::createWalletData();   // this wallet
    wallet::WalletData m_b = *wallet::createWalletData();   // another player
    QString m_a1;   // paid by A, unused
    QString m_a2;   // paid by A, spent by A
    QString m_b2;   // paid by B, spent by B
};

void LedgerCheckTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    AppConfig::setCurrent(*cfg);
    front(QStringLiteral("sandbox_clearFaults"));
    // Each payer signs with the key its own keyring holds.
    const store::Keyring keyringA(uniqueService("ledger-check-a"));
    const store::Keyring keyringB(uniqueService("ledger-check-b"));
    kwrite(keyringA, QStringLiteral("privateKey"), m_a.privateKey);
    kwrite(keyringB, QStringLiteral("privateKey"), m_b.privateKey);
    fund(m_a.publicAddress, kOneBnb);
    fund(m_b.publicAddress, kOneBnb);
    m_a1 = pay(m_a, keyringA, kNido);
    m_a2 = pay(m_a, keyringA, kNido);
    m_b2 = pay(m_b, keyringB, kNido);
    spend(m_a, m_a2);
    spend(m_b, m_b2);
    const auto used = [](const QString &h) {
        return view(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*chain::fromHex(h))}).first().toBool();
    };
    QVERIFY(!used(m_a1) && used(m_a2) && used(m_b2));
}

QString LedgerCheckTest::substitute(QString text) const
{
    return text.replace(QStringLiteral("<a1>"), m_a1).replace(QStringLiteral("<a2>"), m_a2).replace(QStringLiteral("<b2>"), m_b2);
}

QStringList LedgerCheckTest::substitute(const QStringList &list) const
{
    QStringList out;
    for (const QString &s : list)
        out.append(substitute(s));
    return out;
}

LedgerCheckOutcome LedgerCheckTest::runCheck(const QStringList &stored)
{
    ManualClock clock;
    Lifetime life;
    rpc::RpcClient *client = game::makeChainClient(rpcUrl(), &clock, 10s, nullptr);
    game::LedgerCheckSetup s;
    s.client = client;
    s.abiJson = abiJson();
    s.contractAddress = contractAddress();
    s.expectedChainId = devchainChainId();
    // Mixed case on purpose: the payer is compared in lower case.
    s.walletAddress = m_a.publicAddress.toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
    s.clock = &clock;
    s.alive = life.token();
    auto *check = new game::LedgerCheck(std::move(s));
    std::optional<LedgerCheckOutcome> out;
    // A named closure: the coroutine reads its captures from it, so it must outlive the task.
    const auto body = [&]() -> QCoro::Task<> { out = co_await check->run(stored); };
    auto task = body();
    if (!pump(clock, [&] { return out.has_value(); }, 60000))
        qFatal("the check did not end");
    delete check;
    client->close();
    delete client;
    return *out;
}

// Stored texts (<a1>, <a2>, <b2> stand for the payments above), the faults set in order (the newest
// wins when several match), and what the check must decide, with the calls it may make.
void LedgerCheckTest::check_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("dropped");   // "text razon"
    QTest::addColumn<int>("ethCalls");          // -1: not counted
    QTest::addColumn<int>("chainIdCalls");      // -1: not counted

    const QString usado = QStringLiteral(" usado");
    const QString malformado = QStringLiteral(" malformado");

    QTest::newRow("truthful: only this wallet's spent hash and the malformed text go")
        << QStringList{QStringLiteral("<a1>"), QStringLiteral("<a2>"), kMalformed, QStringLiteral("<b2>")} << QJsonArray{}
        << false << QStringList{QStringLiteral("<a1>"), QStringLiteral("<b2>")}
        << QStringList{QStringLiteral("<a2>") + usado, kMalformed + malformado}
        << 5 << 1;   // hashesUsados for three, propietarioHash for the two it calls spent
    QTest::newRow("lying endpoint: every call answers true")
        << QStringList{QStringLiteral("<a1>"), QStringLiteral("<a2>")} << QJsonArray{resultFault(QStringLiteral("eth_call"), kWordOne)}
        << false << QStringList{QStringLiteral("<a1>"), QStringLiteral("<a2>")} << QStringList{} << 4 << 1;
    QTest::newRow("lying hashesUsados, propietarioHash refused")
        << QStringList{QStringLiteral("<a1>")}
        << QJsonArray{rpcErrorFault(QStringLiteral("eth_call"), -32000, QStringLiteral("header not found")),
                      resultFault(QStringLiteral("eth_call"), kWordOne, 1)}
        << false << QStringList{QStringLiteral("<a1>")} << QStringList{} << 2 << 1;
    QTest::newRow("spent, propietarioHash unanswered within the limit")
        << QStringList{QStringLiteral("<a2>")}
        << QJsonArray{delayFault(QStringLiteral("eth_call"), 8000), resultFault(QStringLiteral("eth_call"), kWordOne, 1)}
        << false << QStringList{QStringLiteral("<a2>")} << QStringList{} << 2 << 1;
    QTest::newRow("hashesUsados unanswered within the limit: no propietarioHash")
        << QStringList{QStringLiteral("<a2>")} << QJsonArray{delayFault(QStringLiteral("eth_call"), 8000)}
        << false << QStringList{QStringLiteral("<a2>")} << QStringList{} << 1 << 1;
    QTest::newRow("another chain keeps everything, the malformed text too")
        << QStringList{QStringLiteral("<a2>"), kMalformed} << QJsonArray{resultFault(QStringLiteral("eth_chainId"), QStringLiteral("0x61"))}
        << true << QStringList{QStringLiteral("<a2>"), kMalformed} << QStringList{} << 0 << 1;
    QTest::newRow("chain id unanswered keeps everything")
        << QStringList{QStringLiteral("<a2>")} << QJsonArray{delayFault(QStringLiteral("eth_chainId"), 8000)}
        << true << QStringList{QStringLiteral("<a2>")} << QStringList{} << 0 << -1;
    QTest::newRow("chain id refused keeps everything")
        << QStringList{QStringLiteral("<a2>")}
        << QJsonArray{rpcErrorFault(QStringLiteral("eth_chainId"), -32601, QStringLiteral("Method not found"))}
        << true << QStringList{QStringLiteral("<a2>")} << QStringList{} << 0 << -1;
    QTest::newRow("only malformed texts: no call at all")
        << QStringList{kMalformed, QStringLiteral("x")} << QJsonArray{resultFault(QStringLiteral("eth_chainId"), QStringLiteral("0x61"))}
        << false << QStringList{} << QStringList{kMalformed + malformado, QStringLiteral("x") + malformado} << 0 << 0;
}

void LedgerCheckTest::check()
{
    QFETCH(QStringList, stored);
    QFETCH(QJsonArray, faults);
    QFETCH(bool, failed);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, dropped);
    QFETCH(int, ethCalls);
    QFETCH(int, chainIdCalls);

    for (const QJsonValue &f : faults)
        fault(f.toObject());
    front(QStringLiteral("sandbox_resetStats"));
    const LedgerCheckOutcome out = runCheck(substitute(stored));
    const QJsonObject stats = front(QStringLiteral("sandbox_stats")).toObject();

    QCOMPARE(out.kind, failed ? LedgerCheckOutcome::Kind::Failed : LedgerCheckOutcome::Kind::Checked);
    QVERIFY(failed == !out.error.isEmpty());
    QCOMPARE(out.kept, substitute(kept));
    QList<LedgerDrop> expectedDrops;
    for (const QString &d : dropped) {
        const qsizetype space = d.lastIndexOf(QLatin1Char(' '));
        expectedDrops.append({substitute(d.left(space)), d.mid(space + 1)});
    }
    QCOMPARE(out.dropped, expectedDrops);
    if (ethCalls >= 0)
        QCOMPARE(stats.value(QStringLiteral("eth_call")).toInt(), ethCalls);
    if (chainIdCalls >= 0)
        QCOMPARE(stats.value(QStringLiteral("eth_chainId")).toInt(), chainIdCalls);
}

// A full archive: the check's drops are appended after the oldest entries leave, and the ledger
// is written without them only after the archive.
void LedgerCheckTest::prunedHashesGoToTheBoundedArchive()
{
    const store::Keyring keyring(uniqueService("ledger-archive"));
    game::HashArchive old;
    for (int i = 0; i < game::kHashArchiveLimit; ++i)
        old.append({1, QStringLiteral("old%1").arg(i), QStringLiteral("usado"), QStringLiteral("2026-01-01T00:00:00Z")});
    kwrite(keyring, game::HashLedger::currentArchiveKey(), game::serializeHashArchive(old));

    game::HashLedger ledger(keyring);
    ledger.setEntries({{1, {QStringLiteral("keep")}}, {kNido, {m_a1, m_a2, QStringLiteral("x")}}});
    const LedgerCheckOutcome out = runCheck(ledger.hashes(kNido));
    QCOMPARE(out.kind, LedgerCheckOutcome::Kind::Checked);
    std::optional<Result<void>> pruned;
    const qint64 when = QDateTime(QDate(2026, 12, 16), QTime(12, 0, 5), Qt::UTC).toMSecsSinceEpoch();
    const auto body = [&]() -> QCoro::Task<> { pruned = co_await ledger.prune(kNido, out.dropped, when); };
    auto task = body();
    QVERIFY(QTest::qWaitFor([&] { return pruned.has_value(); }, 20000));
    QVERIFY2(pruned->ok(), qPrintable(pruned->ok() ? QString() : pruned->errorText()));

    QCOMPARE(kread(keyring, game::HashLedger::currentKey()),
             std::optional<QString>(QStringLiteral("{\"1\":[\"keep\"],\"%1\":[\"%2\"]}").arg(kNido).arg(m_a1)));
    const auto archive = game::parseHashArchive(kread(keyring, game::HashLedger::currentArchiveKey()).value_or(QString()));
    QVERIFY(archive.ok());
    QCOMPARE(archive->size(), game::kHashArchiveLimit);
    QCOMPARE(archive->first().hash, QStringLiteral("old2"));   // the two oldest left
    const QString t = QStringLiteral("2026-12-16T12:00:05Z");
    QCOMPARE(archive->at(98), (game::ArchivedHash{kNido, m_a2, QStringLiteral("usado"), t}));
    QCOMPARE(archive->at(99), (game::ArchivedHash{kNido, QStringLiteral("x"), QStringLiteral("malformado"), t}));
}

// An archive that cannot be read back is never overwritten, and then nothing is pruned.
void LedgerCheckTest::damagedArchivePrunesNothing()
{
    const store::Keyring keyring(uniqueService("ledger-archive"));
    const QString damaged = QStringLiteral("{\"no\":\"lista\"}");
    kwrite(keyring, game::HashLedger::currentArchiveKey(), damaged);
    const QString stored = QStringLiteral("{\"%1\":[\"%2\",\"%3\"]}").arg(kNido).arg(m_a1, m_a2);
    kwrite(keyring, game::HashLedger::currentKey(), stored);

    game::HashLedger ledger(keyring);
    ledger.setEntries(*game::parsePaymentLedger(stored));
    const LedgerCheckOutcome out = runCheck(ledger.hashes(kNido));
    QCOMPARE(out.dropped, (QList<LedgerDrop>{{m_a2, QStringLiteral("usado")}}));
    std::optional<Result<void>> pruned;
    const auto body = [&]() -> QCoro::Task<> { pruned = co_await ledger.prune(kNido, out.dropped, 0); };
    auto task = body();
    QVERIFY(QTest::qWaitFor([&] { return pruned.has_value(); }, 20000));
    QVERIFY(!pruned->ok());
    QCOMPARE(ledger.hashes(kNido), (QStringList{m_a1, m_a2}));
    QCOMPARE(kread(keyring, game::HashLedger::currentKey()), std::optional<QString>(stored));
    QCOMPARE(kread(keyring, game::HashLedger::currentArchiveKey()), std::optional<QString>(damaged));
}

QTEST_GUILESS_MAIN(LedgerCheckTest)
#include "ledger_check_test.moc"

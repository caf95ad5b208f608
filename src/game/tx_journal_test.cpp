// The transaction journal and the fee ceilings, against the sandbox chain behind its HTTPS
// front: lost and ambiguous answers to the payment's and the entry's sends are followed to
// their receipts (one transaction each), records survive a closed screen and are recovered,
// fees above their ceilings send nothing, and the sent transaction carries the computed gas.
// The test session's real keyring; waits on a manual clock moved while the network answers.
#include <algorithm>
#include "chain/payment_hash.h"
#include "game/contract_records.h"
#include "game/coordinator_check.h"
#include "game/entry_run.h"
#include "game/exits.h"
#include "game/fees.h"
#include "game/payment_run.h"
#include "game/replacement.h"
#include "game/testing/devchain_support.h"
#include "game/tx_journal.h"
#include "store/preferences.h"
#include "store/testing/refused_writes.h"
#include "wallet/keys.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using chain::u256;

namespace {

const u256 kGwei = u256(1'000'000'000ULL);

u256 quantity(const QJsonValue &v) { return *chain::parseQuantity(v.toString()); }

u256 minedNonce(const QString &address)
{
    // Asked of the chain itself: the front may be set to lie about it.
    return quantity(anvil(QStringLiteral("eth_getTransactionCount"), {address, QStringLiteral("latest")}));
}

int requests(const QString &method)
{
    return call(QStringLiteral("sandbox_stats")).toObject().value(method).toInt();
}

QJsonObject transaction(const QString &txHash)
{
    return call(QStringLiteral("eth_getTransactionByHash"), {txHash}).toObject();
}

QJsonObject resultFault(const QString &method, const QJsonValue &value, int times = 0)
{
    QJsonObject f{{QStringLiteral("method"), method}, {QStringLiteral("kind"), QStringLiteral("result")},
                  {QStringLiteral("value"), value}};
    if (times)
        f.insert(QStringLiteral("times"), times);
    return f;
}

QJsonObject timesFault(QJsonObject f, int times)
{
    f.insert(QStringLiteral("times"), times);
    return f;
}

// A funded player with its own keyring entries, journal and ledger.
struct Player {
    QString service = uniqueService("journal");
    store::Keyring keyring{service};
    wallet::WalletData w = *wallet::createWalletData();
    std::shared_ptr<game::TxJournal> journal = std::make_shared<game::TxJournal>(keyring);
    std::shared_ptr<game::HashLedger> ledger = std::make_shared<game::HashLedger>(keyring);
    ManualClock clock;

    Player()
    {
        kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
        fund(w.publicAddress, kOneBnb);
    }

    rpc::RpcClient *client() { return game::makeChainClient(rpcUrl(), &clock, 5s, nullptr); }

    game::PaymentSetup paymentSetup(rpc::RpcClient *c, Lifetime &life, int nido)
    {
        game::PaymentSetup s;
        s.client = c;
        s.abiJson = abiJson();
        s.contractAddress = contractAddress();
        s.publicAddress = w.publicAddress;
        s.keyring = keyring;
        s.ledger = ledger;
        s.journal = journal;
        s.confirmedPrice = nestPrice(nido);
        s.chainId = devchainChainId();
        s.clock = &clock;
        s.alive = life.token();
        s.receiptLimit = 20s;
        return s;
    }

    game::PaymentOutcome pay(int nido, const std::function<void(game::PaymentSetup &)> &tune = {})
    {
        Lifetime life;
        auto *c = client();
        auto s = paymentSetup(c, life, nido);
        if (tune)
            tune(s);
        game::PaymentRun run(std::move(s));
        std::optional<game::PaymentOutcome> out;
        // Named, so that its captures outlive the coroutine.
        auto body = [&]() -> QCoro::Task<> { out = co_await run.run(nido); };
        auto task = body();
        if (!pump(clock, [&] { return out.has_value(); }))
            qFatal("payment did not end");
        c->close();
        delete c;
        return *out;
    }

    game::EntryOutcome enter(const QString &hash, int nido, int canasta,
                             const std::function<void(game::EntrySetup &)> &tune = {})
    {
        Lifetime life;
        auto *c = client();
        game::EntrySetup s;
        s.client = c;
        s.contract = std::make_shared<rpc::Contract>(*chain::Abi::fromJson(abiJson()), contractAddress(), c);
        s.walletAddress = w.publicAddress;
        s.keyring = keyring;
        s.journal = journal;
        s.nido = nido;
        s.userId = w.userId;
        s.userIdSignature = w.userIdSignature;
        s.hashPago = hash;
        s.chainId = devchainChainId();
        s.clock = &clock;
        s.alive = life.token();
        s.hooks.confirm = [](int, int, u256, std::function<void(bool)> answer) { answer(true); };
        if (tune)
            tune(s);
        game::EntryRun run(std::move(s));
        std::optional<game::EntryOutcome> out;
        // Named, so that its captures outlive the coroutine.
        auto body = [&]() -> QCoro::Task<> { out = co_await run.run(canasta); };
        auto task = body();
        if (!pump(clock, [&] { return out.has_value(); }))
            qFatal("entry did not end");
        c->close();
        delete c;
        return *out;
    }

    game::PaymentRecovery recover(int nido)
    {
        Lifetime life;
        QObject guard;
        auto *c = client();
        std::optional<game::PaymentRecovery> out;
        // Named, so that its captures outlive the coroutine.
        auto body = [&]() -> QCoro::Task<> { out = co_await game::recoverPayments(paymentSetup(c, life, 1), nido, &guard); };
        auto task = body();
        if (!pump(clock, [&] { return out.has_value(); }))
            qFatal("recovery did not end");
        c->close();
        delete c;
        return *out;
    }

    // The journal as stored in the keyring (a fresh reader, as after a restart).
    QList<game::JournalRecord> stored()
    {
        auto fresh = std::make_shared<game::TxJournal>(keyring);
        std::optional<Result<void>> r;
        // Named, so that its captures outlive the coroutine.
        auto body = [&]() -> QCoro::Task<> { r = co_await fresh->load(); };
        auto task = body();
        if (!QTest::qWaitFor([&] { return r.has_value(); }, 20000) || !*r)
            qFatal("journal not readable");
        return fresh->records();
    }

    QStringList ledgerStored(int nido)
    {
        const auto text = kread(keyring, game::HashLedger::currentKey());
        if (!text)
            return {};
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(text->toUtf8()).object().value(QString::number(nido)).toArray())
            out << v.toString();
        return out;
    }
};

// A payment of nest `nido` signed by `p` at game nonce `gameNonce` and account nonce
// `accountNonce`, as the journal would keep it, never sent.
game::JournalRecord signedPayment(Player &p, int nido, const QString &request, int gameNonce, int accountNonce)
{
    rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr);
    chain::LegacyTransaction tx;
    tx.nonce = accountNonce;
    tx.gasPrice = kGwei;
    tx.gasLimit = 200000;
    tx.to = *chain::parseAddress(contractAddress());
    tx.value = nestPrice(nido);
    tx.data = *contract.encode(QStringLiteral("pagarEntrada"), {chain::AbiValue::number(nido),
                                                               chain::AbiValue::fixedBytes(*chain::hexToBytes(request)),
                                                               chain::AbiValue::number(gameNonce)});
    game::JournalRecord r;
    r.kind = game::JournalRecord::Kind::Payment;
    r.chainId = devchainChainId();
    r.nonce = accountNonce;
    r.raw = *chain::signLegacyTransaction(tx, r.chainId, *wallet::PrivateKey::fromHex(p.w.privateKey));
    r.txHash = chain::toHex(chain::transactionHash(r.raw));
    r.from = p.w.publicAddress.toLower();
    r.contract = contractAddress().toLower();
    r.nido = nido;
    r.hash = request;
    return r;
}

void addRecord(Player &p, const game::JournalRecord &r)
{
    std::optional<Result<void>> added;
    // Named, so that its captures outlive the coroutine.
    auto body = [&]() -> QCoro::Task<> { added = co_await p.journal->add(r); };
    auto task = body();
    if (!QTest::qWaitFor([&] { return added.has_value(); }, 20000) || !*added)
        qFatal("journal write failed");
}

} // namespace

class TxJournalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
        QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
        AppConfig::setCurrent(*cfg);
    }
    void init() { clearFaults(); }
    void cleanup() { clearFaults(); }

    void recordRoundTrip()
    {
        game::JournalRecord r;
        r.kind = game::JournalRecord::Kind::Entry;
        r.chainId = 56;
        r.nonce = u256(7);
        r.raw = QByteArray::fromHex("f86c0a8504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a0"
                                    "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703"
                                    "304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
        r.txHash = chain::toHex(chain::transactionHash(r.raw));
        r.from = QStringLiteral("0x") + QString(40, u'a');
        r.nido = 2;
        r.canasta = 7;
        r.hash = QStringLiteral("0x") + QString(64, u'b');
        r.headBlock = 123;
        const auto back = game::JournalRecord::fromJson(r.toJson());
        QVERIFY(back);
        QCOMPARE(back->txHash, r.txHash);
        QCOMPARE(back->raw, r.raw);
        QCOMPARE(back->nonce, r.nonce);
        QCOMPARE(back->canasta, 7);
        // A record whose hash is not its bytes' own is not taken.
        QJsonObject forged = r.toJson();
        forged.insert(QStringLiteral("txHash"), QStringLiteral("0x") + QString(64, u'c'));
        QVERIFY(!game::JournalRecord::fromJson(forged));
    }

    // Writes asked one after another without waiting (a record dropped after the hand-off while
    // the next transaction is journaled) land in the order asked: what the keyring keeps is the
    // journal as it stands, never an older copy written last.
    void overlappingWritesLandInOrder()
    {
        Player p;
        auto record = [&](int i) {
            game::JournalRecord r;
            r.kind = game::JournalRecord::Kind::Entry;
            r.chainId = 56;
            r.nonce = u256(i);
            r.raw = QByteArray::fromHex("f86c0a8504a817c800825208943535353535353535353535353535353535353535") + QByteArray(1, char(i));
            r.txHash = chain::toHex(chain::transactionHash(r.raw));
            r.from = p.w.publicAddress.toLower();
            r.nido = 1;
            r.canasta = i;
            return r;
        };
        std::optional<Result<void>> first;
        auto addFirst = [&]() -> QCoro::Task<> { first = co_await p.journal->add(record(1)); };
        auto t1 = addFirst();
        QVERIFY(QTest::qWaitFor([&] { return first.has_value(); }, 20000));
        QVERIFY(*first);

        // Dropped without waiting, then four more added and two of them dropped, none awaited
        // before the next is asked.
        game::removeLater(p.journal, record(1).txHash);
        QList<std::optional<Result<void>>> added(4);
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 4; ++i) {
            auto add = [](std::shared_ptr<game::TxJournal> j, game::JournalRecord r,
                          std::optional<Result<void>> *out) -> QCoro::Task<> { *out = co_await j->add(std::move(r)); };
            tasks.push_back(add(p.journal, record(2 + i), &added[i]));
        }
        game::removeLater(p.journal, record(3).txHash);
        game::removeLater(p.journal, record(5).txHash);
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(added.begin(), added.end(), [](const auto &a) { return a.has_value(); }); }, 30000));
        for (const auto &a : added)
            QVERIFY(*a);
        QStringList expected{record(2).txHash, record(4).txHash};
        QStringList inMemory;
        for (const auto &r : p.journal->records())
            inMemory << r.txHash;
        QCOMPARE(inMemory, expected);
        // The last removal's write is the last one asked: wait for the keyring to show it.
        QStringList kept;
        QVERIFY(QTest::qWaitFor([&] {
            kept.clear();
            for (const auto &r : p.stored())
                kept << r.txHash;
            return kept == expected;
        }, 20000));
        // And it stays so (no older copy lands after it).
        QTest::qWait(300);
        kept.clear();
        for (const auto &r : p.stored())
            kept << r.txHash;
        QCOMPARE(kept, expected);
    }

    // Each flow's own gas ceiling, and the gas-price ceiling, taken at their edge.
    void feeCeilings_data()
    {
        QTest::addColumn<int>("flow");
        QTest::addColumn<quint64>("ceilingGas");
        QTest::newRow("payment") << int(game::FeeFlow::Payment) << quint64(game::kMaxPaymentGas);
        QTest::newRow("entry") << int(game::FeeFlow::Entry) << quint64(game::kMaxEntryGas);
        QTest::newRow("withdrawal") << int(game::FeeFlow::Withdrawal) << quint64(game::kMaxWithdrawalGas);
        QTest::newRow("hash refund") << int(game::FeeFlow::HashRefund) << quint64(game::kMaxHashRefundGas);
        QTest::newRow("basket refund") << int(game::FeeFlow::BasketRefund) << quint64(game::kMaxBasketRefundGas);
    }
    void feeCeilings()
    {
        QFETCH(int, flow);
        QFETCH(quint64, ceilingGas);
        const u256 ceiling(ceilingGas);
        const auto f = game::FeeFlow(flow);
        const game::FeePolicy p = game::FeePolicy::builtIn(56);
        QCOMPARE(p.maxGasPriceWei, 2 * kGwei);
        // At both ceilings: taken, and the fee is their product.
        const auto atEdge = game::checkedFee(p, f, ceiling, 2 * kGwei);
        QVERIFY(atEdge);
        QCOMPARE(*atEdge, ceiling * 2 * kGwei);
        // One gas or one wei above either: refused, naming what was asked and the ceiling.
        const auto gas = game::checkedFee(p, f, ceiling + 1, kGwei);
        QVERIFY(!gas);
        QVERIFY(gas.errorText().contains(chain::toDecimal(ceiling + 1)));
        const auto price = game::checkedFee(p, f, ceiling, 2 * kGwei + 1);
        QVERIFY(!price);
        QVERIFY2(price.errorText().contains(QStringLiteral("2.000000001 gwei")) && price.errorText().contains(QStringLiteral("de 2 gwei")),
                 qPrintable(price.errorText()));
        QVERIFY(price.errorText().contains(QStringLiteral("Cambia de RPC")));
        // With ceilings out of the way, a product past 2^256 is refused rather than wrapped.
        const game::FeePolicy open{~u256(0), ~u256(0), ~u256(0)};
        const auto wrapped = game::checkedFee(open, game::FeeFlow::Entry, u256(1) << 200, u256(1) << 60);
        QVERIFY(!wrapped);
        QCOMPARE(wrapped.errorText(), game::feeOverflowText());
        QCOMPARE(game::formatGwei(kGwei / 10), QStringLiteral("0.1"));
        QCOMPARE(game::maxFeeLine(u256(450000) * kGwei), QStringLiteral("⛽ Comisión máxima de red: 0.00045 BNB"));
    }

    // The player's setting: whole gwei from 1 to 100; above the built-in ceiling it warns once
    // per setting.
    void feeSetting()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        QCOMPARE(game::FeePolicy::forChain(56, file).maxGasPriceWei, 2 * kGwei);
        QVERIFY(!game::FeePolicy::forChain(56, file).aboveBuiltIn);
        QVERIFY(game::overrideWarning(56, file).isEmpty());
        store::Preferences prefs(file);
        // Below the built-in ceiling: taken, nothing to warn about.
        QVERIFY(prefs.setText(game::FeePolicy::settingKey(56), QStringLiteral("1")));
        QCOMPARE(game::FeePolicy::forChain(56, file).maxGasPriceWei, kGwei);
        QVERIFY(game::overrideWarning(56, file).isEmpty());
        QVERIFY(prefs.setText(game::FeePolicy::settingKey(56), QStringLiteral("5")));
        QCOMPARE(game::FeePolicy::forChain(56, file).maxGasPriceWei, 5 * kGwei);
        QVERIFY(game::FeePolicy::forChain(56, file).aboveBuiltIn);
        const QString warning = game::overrideWarning(56, file);
        QVERIFY2(warning.contains(QStringLiteral("5 gwei")) && warning.contains(QStringLiteral("2 gwei")), qPrintable(warning));
        QVERIFY(game::overrideWarning(56, file).isEmpty());   // once
        QVERIFY(prefs.setText(game::FeePolicy::settingKey(56), QStringLiteral("7")));
        QVERIFY(!game::overrideWarning(56, file).isEmpty());  // a new setting warns again
        QCOMPARE(game::FeePolicy::forChain(97, file).maxGasPriceWei, game::FeePolicy::builtInMaxGasPriceWei(97));
        QVERIFY(prefs.setText(game::FeePolicy::settingKey(56), QStringLiteral("100")));
        QCOMPARE(game::FeePolicy::forChain(56, file).maxGasPriceWei, 100 * kGwei);
        for (const char *bad : {"0", "-3", "abc", "101", "100000", ""}) {
            QVERIFY(prefs.setText(game::FeePolicy::settingKey(56), QString::fromLatin1(bad)));
            QCOMPARE(game::FeePolicy::forChain(56, file).maxGasPriceWei, 2 * kGwei);
        }
    }

    // Chain 56's built-in ceiling from what the chain charges: the median, over the blocks that
    // carried transactions, of base fee plus reward, five times, within 0.5 and 2 gwei. Nothing
    // to go by gives the fixed 2 gwei.
    void chainCeilingFromFeeHistory_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("ceilingGwei");
        // blocks: {gasUsedRatio, reward in wei}; base fee per block `base`.
        auto history = [](QList<std::pair<double, QString>> blocks, const QString &base = QStringLiteral("0x0")) {
            QJsonArray used, reward, fees;
            for (const auto &[ratio, tip] : blocks) {
                used.append(ratio);
                reward.append(QJsonArray{tip});
                fees.append(base);
            }
            fees.append(base);
            return QJsonValue(QJsonObject{{QStringLiteral("oldestBlock"), QStringLiteral("0x10")},
                                          {QStringLiteral("baseFeePerGas"), fees},
                                          {QStringLiteral("gasUsedRatio"), used},
                                          {QStringLiteral("reward"), reward}});
        };
        const QString g01 = chain::toQuantity(kGwei / 10), g03 = chain::toQuantity(kGwei * 3 / 10);
        QTest::newRow("normal: 0.1 gwei charged") << history({{0.5, g01}, {0.2, g01}, {0.9, g01}}) << QStringLiteral("0.5");
        QTest::newRow("median of the blocks") << history({{0.5, g01}, {0.4, g03}, {0.3, chain::toQuantity(kGwei * 50)}})
                                              << QStringLiteral("1.5");
        QTest::newRow("base fee counted") << history({{0.5, g01}}, chain::toQuantity(kGwei / 5)) << QStringLiteral("1.5");
        QTest::newRow("empty blocks passed over") << history({{0.0, QStringLiteral("0x0")}, {0.6, g03}, {0.0, QStringLiteral("0x0")}})
                                                  << QStringLiteral("1.5");
        QTest::newRow("only empty blocks") << history({{0.0, QStringLiteral("0x0")}, {0.0, QStringLiteral("0x0")}})
                                           << QStringLiteral("2");
        QTest::newRow("empty answer") << QJsonValue(QJsonObject{}) << QStringLiteral("2");
        QTest::newRow("null answer") << QJsonValue(QJsonValue::Null) << QStringLiteral("2");
        QTest::newRow("zero charged: the floor") << history({{0.5, QStringLiteral("0x0")}, {0.7, QStringLiteral("0x0")}})
                                                 << QStringLiteral("0.5");
        QTest::newRow("absurdly high: the cap") << history({{0.5, chain::toQuantity(kGwei * 1'000'000)}}) << QStringLiteral("2");
        QTest::newRow("past 2^256: no charge") << history({{0.5, chain::toQuantity(~u256(0))}}, QStringLiteral("0x1"))
                                               << QStringLiteral("2");
        QTest::newRow("unreadable reward") << history({{0.5, QStringLiteral("zz")}}) << QStringLiteral("2");
        QTest::newRow("reward missing") << QJsonValue(QJsonObject{{QStringLiteral("gasUsedRatio"), QJsonArray{0.5}},
                                                                  {QStringLiteral("baseFeePerGas"), QJsonArray{g01, g01}}})
                                        << QStringLiteral("2");
    }
    void chainCeilingFromFeeHistory()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(QString, ceilingGwei);
        QCOMPARE(game::formatGwei(game::chainCeiling(game::chargeFromFeeHistory(answer))), ceilingGwei);
    }

    // The block read of an endpoint that refuses eth_feeHistory: the median gas price of the
    // block's transactions; a block without any gives nothing to go by.
    void chainChargeFromBlock()
    {
        auto block = [](QStringList prices) {
            QJsonArray txs;
            for (const QString &p : prices)
                txs.append(QJsonObject{{QStringLiteral("gasPrice"), p}});
            return QJsonValue(QJsonObject{{QStringLiteral("transactions"), txs}});
        };
        QCOMPARE(game::chargeFromBlock(block({QStringLiteral("0x5"), QStringLiteral("0x1"), QStringLiteral("0x3")})), std::optional<u256>(3));
        QCOMPARE(game::chargeFromBlock(block({QStringLiteral("0x4"), QStringLiteral("0x2")})), std::optional<u256>(2));
        QCOMPARE(game::chargeFromBlock(block({})), std::nullopt);
        // Transactions given by hash only (a block read without them) carry no price.
        QCOMPARE(game::chargeFromBlock(QJsonObject{{QStringLiteral("transactions"), QJsonArray{QStringLiteral("0x12")}}}), std::nullopt);
    }

    // On the chain itself: twenty blocks that each charged 0.3 gwei make a 1.5 gwei ceiling
    // (one eth_feeHistory per entry). An endpoint asking one wei more is refused before
    // anything is signed; one asking exactly the ceiling is taken, and the entry goes in at it.
    // An endpoint that refuses eth_feeHistory is judged by the latest block's prices; one that
    // fails to answer leaves the fixed 2 gwei.
    void chainCeilingOnTheChain()
    {
        Player p;
        const QString hash = testsupport::pay(p.w, p.keyring, 1);
        // Blocks of one transfer each at `price` (anvil's own price follows them too).
        const QString from = anvil(QStringLiteral("eth_accounts"), {}).toArray().last().toString();
        auto chargeBlocks = [&](const u256 &price) {
            for (int i = 0; i < game::kFeeHistoryBlocks; ++i) {
                const QString tx = anvil(QStringLiteral("eth_sendTransaction"),
                                         {QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("to"), from},
                                                      {QStringLiteral("gasPrice"), chain::toQuantity(price)},
                                                      {QStringLiteral("value"), QStringLiteral("0x0")}}})
                                       .toString();
                if (!QTest::qWaitFor([&] { return anvil(QStringLiteral("eth_getTransactionReceipt"), {tx}).isObject(); }, 10000))
                    qFatal("transfer not mined");
            }
        };
        const u256 charged = kGwei * 3 / 10;
        chargeBlocks(charged);
        // The tests after this one find the chain charging its usual 1 gwei again.
        auto restore = qScopeGuard([&] { chargeBlocks(kGwei); });
        const u256 ceiling = charged * game::kChargeMultiplier;
        const int canasta = freeBasket(1);

        fault(resultFault(QStringLiteral("eth_gasPrice"), chain::toQuantity(ceiling + 1)));
        call(QStringLiteral("sandbox_resetStats"));
        const auto refused = p.enter(hash, 1, canasta);
        QCOMPARE(refused.kind, game::EntryOutcome::Kind::Dialog);
        QCOMPARE(refused.dialog, game::feeCeilingDialog(game::gasPriceTooHighText(ceiling + 1, ceiling)));
        QCOMPARE(requests(QStringLiteral("eth_feeHistory")), 1);
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        QVERIFY(p.stored().isEmpty());

        // Asked of the front as a flow asks it: the same 1.5 gwei, from the block alone when
        // the endpoint refuses the method, and the fixed ceiling when it does not answer.
        auto ceilingRead = [&]() {
            auto *c = p.client();
            QObject guard;
            std::optional<game::FeePolicy> policy;
            auto body = [&]() -> QCoro::Task<> { policy = co_await game::chainFeePolicy(c, game::FeePolicy::builtIn(56), &guard); };
            auto task = body();
            pump(p.clock, [&] { return policy.has_value(); });
            c->close();
            delete c;
            return policy->maxGasPriceWei;
        };
        QCOMPARE(ceilingRead(), ceiling);
        fault(rpcErrorFault(QStringLiteral("eth_feeHistory"), -32601, QStringLiteral("the method eth_feeHistory does not exist")));
        call(QStringLiteral("sandbox_resetStats"));
        QCOMPARE(ceilingRead(), ceiling);
        QCOMPARE(requests(QStringLiteral("eth_getBlockByNumber")), 1);
        clearFaults();
        // Failures that say nothing of the price, nor that the method is refused: the fixed
        // ceiling, and no block read on an endpoint that is limiting us.
        for (const QJsonObject &f : {kindFault(QStringLiteral("eth_feeHistory"), QStringLiteral("http502")),
                                     rpcErrorFault(QStringLiteral("eth_feeHistory"), -32005, QStringLiteral("limit exceeded"))}) {
            fault(f);
            call(QStringLiteral("sandbox_resetStats"));
            QCOMPARE(ceilingRead(), game::kChainCeilingCapWei);
            QCOMPARE(requests(QStringLiteral("eth_getBlockByNumber")), 0);
            clearFaults();
        }

        fault(resultFault(QStringLiteral("eth_gasPrice"), chain::toQuantity(ceiling)));
        const auto entered = p.enter(hash, 1, canasta);
        QCOMPARE(entered.kind, game::EntryOutcome::Kind::Entered);
        QCOMPARE(quantity(transaction(entered.transactionHash).value(QStringLiteral("gasPrice"))), ceiling);
    }

    // A payment's record tells its nest, request, game nonce and payment hash from its signed
    // bytes alone; the hash is the contract's formula of them, whatever the record says.
    void paymentCallFromSignedBytes()
    {
        Player p;
        const QString request = QStringLiteral("0x") + QStringLiteral("5a").repeated(32);
        auto record = signedPayment(p, 2, request, 7, 0);
        const auto call = game::paymentCallOf(record);
        QVERIFY(call);
        QCOMPARE(call->nido, 2);
        QCOMPARE(call->request, request);
        QCOMPARE(call->gameNonce, u256(7));
        QCOMPARE(call->hash, *chain::paymentHash(contractAddress(), devchainChainId(), p.w.publicAddress, 2, request, 7));
        record.hashPago = QStringLiteral("0x") + QString(64, u'f');   // a stored hash the bytes do not make
        QCOMPARE(game::paymentCallOf(record)->hash, call->hash);
        record.kind = game::JournalRecord::Kind::Entry;
        QVERIFY(!game::paymentCallOf(record));
        record.kind = game::JournalRecord::Kind::Payment;
        record.raw = QByteArray("not a transaction");
        QVERIFY(!game::paymentCallOf(record));
    }

    // A payment signed but never mined, whose game nonce then went to another payment of the
    // wallet, can never be taken by the contract: settling drops its record and stores nothing.
    void paymentDeadOnceItsGameNonceIsTaken()
    {
        Player p;
        const auto lost = signedPayment(p, 1, QStringLiteral("0x") + QStringLiteral("77").repeated(32), 0, 0);
        addRecord(p, lost);
        const auto out = p.pay(1);   // the same game nonce (0) and account nonce, really sent
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
        QVERIFY(out.hash != game::paymentCallOf(lost)->hash);
        const auto rec = p.recover(1);
        QCOMPARE(rec.pending, 0);
        QVERIFY(rec.recovered.isEmpty());
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(p.ledgerStored(1), QStringList{out.hash});
    }

    // Lost answers to the payment's send: the payment ends paid, with one transaction.
    void paymentSendAnswerLost_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // Qt sends the POST again once the connection closes: the resend gets "nonce too low".
        QTest::newRow("first answer lost") << timesFault(kindFault(QStringLiteral("eth_sendRawTransaction"), QStringLiteral("dropAnswer")), 1);
        // Every try lost: the app sees the connection closed.
        QTest::newRow("every answer lost") << timesFault(kindFault(QStringLiteral("eth_sendRawTransaction"), QStringLiteral("dropAnswer")), 4);
        QTest::newRow("already known, from the front alone")
            << timesFault(rpcErrorFault(QStringLiteral("eth_sendRawTransaction"), -32000, QStringLiteral("already known")), 1);
    }
    void paymentSendAnswerLost()
    {
        QFETCH(QJsonObject, fault);
        Player p;
        const bool reachesChain = fault.value(QStringLiteral("kind")).toString() == QLatin1String("dropAnswer");
        testsupport::fault(fault);
        auto out = p.pay(1);
        if (!reachesChain) {
            // "already known" answered by the front alone: nothing reached the chain, so the
            // payment cannot be confirmed within its wait. It is not a failure: the journal
            // keeps it, and the next look sends the same bytes again.
            QCOMPARE(out.kind, game::PaymentOutcome::Kind::Pending);
            QVERIFY(out.message.contains(QStringLiteral("No vuelvas a pagar")));
            QCOMPARE(p.stored().size(), 1);
            QVERIFY(p.ledgerStored(1).isEmpty());
            const auto rec = p.recover(1);
            QCOMPARE(rec.pending, 0);
            QCOMPARE(rec.recovered.size(), 1);
            QCOMPARE(p.ledgerStored(1), rec.recovered);
        } else {
            QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
            QCOMPARE(p.ledgerStored(1), QStringList{out.hash});
        }
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
        QVERIFY(p.stored().isEmpty());
    }

    // A send turned away before processing is sent again, the same bytes, within the same
    // press: the payment ends paid with one transaction.
    void sendRetriedWhenTurnedAway_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        const QString send = QStringLiteral("eth_sendRawTransaction");
        QTest::newRow("429 once") << timesFault(kindFault(send, QStringLiteral("http429")), 1);
        QTest::newRow("429 twice") << timesFault(kindFault(send, QStringLiteral("http429")), 2);
        QTest::newRow("502 twice") << timesFault(kindFault(send, QStringLiteral("http502")), 2);
        QTest::newRow("-32005 twice") << timesFault(rpcErrorFault(send, -32005, QStringLiteral("limit exceeded")), 2);
    }
    void sendRetriedWhenTurnedAway()
    {
        QFETCH(QJsonObject, fault);
        Player p;
        testsupport::fault(fault);
        call(QStringLiteral("sandbox_resetStats"));
        const auto out = p.pay(1);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
        QCOMPARE(p.ledgerStored(1), QStringList{out.hash});
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), fault.value(QStringLiteral("times")).toInt() + 1);
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
        QVERIFY(p.stored().isEmpty());
    }

    // Answers that do not prove the bytes stayed home: the record stays and is followed, never
    // reported as a failure the player could pay again after. Nothing of these reached the
    // chain, so the payment is pending until the next look sends the same bytes.
    void sendErrorsThatProveNothing_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        const QString send = QStringLiteral("eth_sendRawTransaction");
        QTest::newRow("-32603") << timesFault(rpcErrorFault(send, -32603, QStringLiteral("internal error")), 1);
        QTest::newRow("html page") << timesFault(kindFault(send, QStringLiteral("html")), 1);
        QTest::newRow("known transaction")
            << timesFault(rpcErrorFault(send, -32000, QStringLiteral("known transaction: 0x12")), 1);
        QTest::newRow("429 three times") << timesFault(kindFault(send, QStringLiteral("http429")), 3);
    }
    void sendErrorsThatProveNothing()
    {
        QFETCH(QJsonObject, fault);
        Player p;
        testsupport::fault(fault);
        const auto out = p.pay(2);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Pending);
        QCOMPARE(p.stored().size(), 1);
        QVERIFY(p.ledgerStored(2).isEmpty());
        clearFaults();
        const auto rec = p.recover(2);
        QCOMPARE(rec.recovered.size(), 1);
        QCOMPARE(p.ledgerStored(2), rec.recovered);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
    }

    // The node's own refusal of the transaction: nothing is out there, no record is left, and
    // the player may pay again.
    void sendRefusedByTheNodeLeavesNoRecord()
    {
        Player p;
        fault(timesFault(rpcErrorFault(QStringLiteral("eth_sendRawTransaction"), -32000,
                                       QStringLiteral("insufficient funds for gas * price + value")), 1));
        const auto out = p.pay(1);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Failed);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(0));
        QCOMPARE(p.pay(1).kind, game::PaymentOutcome::Kind::Paid);
    }

    // When the journal cannot be written nothing is sent; when the ledger cannot be written
    // after a confirmed payment, the record stays until a later look stores the hash.
    void refusedKeyringWrites()
    {
        Player p;
        {
            store::testing::RefusedWrites refuse(p.service, game::TxJournal::kKey);
            call(QStringLiteral("sandbox_resetStats"));
            const auto out = p.pay(1);
            QCOMPARE(out.kind, game::PaymentOutcome::Kind::Failed);
            QCOMPARE(refuse.refused(), 1);
            QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        }
        QCOMPARE(minedNonce(p.w.publicAddress), u256(0));
        {
            store::testing::RefusedWrites refuse(p.service, game::HashLedger::currentKey(), -1);
            const auto out = p.pay(1);
            QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
            QVERIFY(!out.stored);
            QVERIFY(refuse.refused() >= 1);
            QCOMPARE(p.stored().size(), 1);
        }
        QVERIFY(p.ledgerStored(1).isEmpty());
        const auto rec = p.recover(1);
        QCOMPARE(rec.recovered.size(), 1);
        QCOMPARE(p.ledgerStored(1), rec.recovered);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
    }

    // An endpoint whose pending nonce runs ahead of the mined one and the open records: nothing
    // is signed, and the message names it. Records of another chain are not counted, nor
    // touched.
    void nonceAheadSendsNothing()
    {
        Player p;
        fault({{QStringLiteral("method"), QStringLiteral("eth_getTransactionCount")}, {QStringLiteral("kind"), QStringLiteral("result")},
               {QStringLiteral("blockTag"), QStringLiteral("pending")}, {QStringLiteral("value"), QStringLiteral("0x28")}});
        call(QStringLiteral("sandbox_resetStats"));
        const auto out = p.pay(1);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Failed);
        QVERIFY2(out.message.contains(QStringLiteral("127.0.0.1")) || out.error.contains(QStringLiteral("127.0.0.1")),
                 qPrintable(out.message + QLatin1Char('|') + out.error));
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        QVERIFY(p.stored().isEmpty());
        clearFaults();
        QCOMPARE(p.pay(1).kind, game::PaymentOutcome::Kind::Paid);
    }

    // The contract names another randomness coordinator than the app was built for: neither the
    // payment nor the entry sends anything, and the message gives the contract's address. The
    // right one lets both through.
    void otherCoordinatorSendsNothing()
    {
        Player p;
        const QString actual = devchain().value(QStringLiteral("coordinatorAddress")).toString().toLower();
        const QString other = QStringLiteral("0x") + QString(40, u'c');
        call(QStringLiteral("sandbox_resetStats"));
        const auto refused = p.pay(1, [&](game::PaymentSetup &s) { s.expectedCoordinator = other; });
        QCOMPARE(refused.kind, game::PaymentOutcome::Kind::Failed);
        QCOMPARE(refused.message, game::coordinatorMismatchText(actual, other));
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);

        const auto paid = p.pay(1, [&](game::PaymentSetup &s) { s.expectedCoordinator = actual.toUpper().replace(QLatin1String("0X"), QLatin1String("0x")); });
        QCOMPARE(paid.kind, game::PaymentOutcome::Kind::Paid);
        call(QStringLiteral("sandbox_resetStats"));
        const auto entry = p.enter(paid.hash, 1, 6, [&](game::EntrySetup &s) { s.expectedCoordinator = other; });
        QCOMPARE(entry.kind, game::EntryOutcome::Kind::Dialog);
        QCOMPARE(entry.dialog.message, game::coordinatorMismatchText(actual, other));
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        const auto entered = p.enter(paid.hash, 1, 6, [&](game::EntrySetup &s) { s.expectedCoordinator = actual; });
        QCOMPARE(entered.kind, game::EntryOutcome::Kind::Entered);
    }

    // A payment stuck in flight (the endpoint said it took it, and never passed it on): sped up
    // or cancelled at its own nonce, under the ceiling. A speed-up pays and brings the hash; a
    // cancellation costs only its transfer's gas. Either way both records leave once settled.
    //
    // The replacement goes through the same send as every transaction: journaled first, sent
    // again with the same bytes when turned away before processing, and taken out of the journal
    // when the node refuses it (the stuck one stays).
    void stuckPaymentReplaced_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QJsonObject>("sendFault");
        QTest::addColumn<int>("sends");
        const QString send = QStringLiteral("eth_sendRawTransaction");
        QTest::newRow("speed-up") << false << QJsonObject{} << 1;
        QTest::newRow("cancel") << true << QJsonObject{} << 1;
        QTest::newRow("cancel, turned away twice") << true << timesFault(kindFault(send, QStringLiteral("http429")), 2) << 3;
        QTest::newRow("speed-up, 502 once")
            << false << timesFault(kindFault(send, QStringLiteral("http502")), 1) << 2;
        QTest::newRow("speed-up refused by the node")
            << false << timesFault(rpcErrorFault(send, -32000, QStringLiteral("insufficient funds for gas * price + value")), 1)
            << 1;
    }
    void stuckPaymentReplaced()
    {
        QFETCH(bool, cancel);
        QFETCH(QJsonObject, sendFault);
        QFETCH(int, sends);
        const bool refusedByNode = sendFault.value(QStringLiteral("kind")) == QLatin1String("rpcError");
        Player p;
        const QString swallowed = QStringLiteral("0x") + QString(64, u'5');
        // Sent at half the chain's price (so its replacement at the chain's own price passes
        // no one else's), and swallowed.
        fault(resultFault(QStringLiteral("eth_gasPrice"), chain::toQuantity(kGwei / 2)));
        fault(resultFault(QStringLiteral("eth_sendRawTransaction"), swallowed));
        const auto out = p.pay(3);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Pending);
        clearFaults();
        const auto stuck = p.stored();
        QCOMPARE(stuck.size(), 1);
        const u256 balanceBefore = quantity(anvil(QStringLiteral("eth_getBalance"), {p.w.publicAddress, QStringLiteral("latest")}));

        auto *c = p.client();
        QObject guard;
        const auto how = cancel ? game::Replacement::Cancel : game::Replacement::SpeedUp;
        auto quote = [&](const u256 &ceiling) {
            std::optional<Result<game::ReplacementQuote>> q;
            auto body = [&]() -> QCoro::Task<> { q = co_await game::quoteReplacement(c, stuck.first(), how, ceiling, &guard); };
            auto task = body();
            pump(p.clock, [&] { return q.has_value(); });
            return *q;
        };
        // The chain asks 1 gwei, above the stuck one's tenth more (0.55 gwei): that price, when
        // the ceiling allows it.
        QCOMPARE(game::replacementGasPrice(kGwei / 2), u256(550'000'000ULL));
        const auto tight = quote(kGwei * 9 / 10);
        QVERIFY(!tight);
        QCOMPARE(tight.errorText(), game::replacementAboveCeilingText(kGwei, kGwei * 9 / 10));
        const auto q = quote(game::FeePolicy::builtIn(56).maxGasPriceWei);
        QVERIFY2(q, qPrintable(q ? QString() : q.errorText()));
        QCOMPARE(q->gasPrice, kGwei);
        QCOMPARE(q->gasLimit, cancel ? game::kCancelGas : chain::decodeLegacyTransaction(stuck.first().raw)->tx.gasLimit);

        if (!sendFault.isEmpty())
            fault(sendFault);
        call(QStringLiteral("sandbox_resetStats"));
        std::optional<game::SendOutcome> sent;
        auto body = [&]() -> QCoro::Task<> { sent = co_await game::sendReplacement(c, p.journal, stuck.first(), how, *q, p.keyring, &guard); };
        auto task = body();
        pump(p.clock, [&] { return sent.has_value(); });
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), sends);
        clearFaults();
        if (refusedByNode) {
            QCOMPARE(sent->kind, game::SendOutcome::Kind::NotSent);
            QVERIFY(!sent->beforeSending);
            const auto left = p.stored();
            QCOMPARE(left.size(), 1);
            QCOMPARE(left.first().txHash, stuck.first().txHash);
            c->close();
            delete c;
            return;
        }
        QCOMPARE(sent->kind, game::SendOutcome::Kind::Sent);
        QCOMPARE(p.stored().size(), 2);
        const auto replacement = transaction(sent->txHash);
        QCOMPARE(quantity(replacement.value(QStringLiteral("nonce"))), stuck.first().nonce);
        if (cancel) {
            QCOMPARE(replacement.value(QStringLiteral("to")).toString().toLower(), p.w.publicAddress.toLower());
            QCOMPARE(quantity(replacement.value(QStringLiteral("value"))), u256(0));
        }

        const auto rec = p.recover(3);
        QCOMPARE(rec.pending, 0);
        QCOMPARE(rec.recovered.size(), cancel ? 0 : 1);
        QCOMPARE(p.ledgerStored(3), rec.recovered);
        std::optional<int> cancels;
        auto settle = [&]() -> QCoro::Task<> { cancels = co_await game::settleCancels(c, p.journal, p.w.publicAddress, devchainChainId(), &guard); };
        auto settled = settle();
        pump(p.clock, [&] { return cancels.has_value(); });
        QCOMPARE(*cancels, 0);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
        const u256 balanceAfter = quantity(anvil(QStringLiteral("eth_getBalance"), {p.w.publicAddress, QStringLiteral("latest")}));
        if (cancel)
            QCOMPARE(balanceBefore - balanceAfter, game::kCancelGas * q->gasPrice);
        else
            QVERIFY(balanceBefore - balanceAfter > nestPrice(3));
        c->close();
        delete c;
    }

    // The step before a replacement's confirmation: the journal's stuck record, the ceiling, the
    // quote. A cancellation already sent for the payment is the one to outbid (its price, not
    // the payment's, sets the least price), nothing stuck or a closed owner reads no price, and
    // a ceiling with no room gives the player's message.
    void replacementPrepared_data()
    {
        QTest::addColumn<bool>("cancelSent");
        QTest::addColumn<int>("pickedNest");
        QTest::addColumn<qlonglong>("settingWei");   // the player's ceiling; 0: the chain's own (read)
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qlonglong>("gasPrice");   // Ready: the quote's
        QTest::addColumn<int>("ceilingReads");     // eth_feeHistory
        QTest::addColumn<int>("priceReads");       // eth_gasPrice
        using Kind = game::PreparedReplacement::Kind;
        // The chain asks 1 gwei (its ceiling: 2 gwei); the payment was signed at 1 gwei.
        QTest::newRow("ready") << false << 3 << 0LL << false << int(Kind::Ready) << 1'100'000'000LL << 1 << 1;
        QTest::newRow("a cancellation already sent")
            << true << 3 << 0LL << false << int(Kind::Ready) << 1'210'000'000LL << 1 << 1;
        QTest::newRow("nothing stuck for that nest") << false << 2 << 0LL << false << int(Kind::NotPending) << 0LL << 0 << 0;
        QTest::newRow("setting leaves no room")
            << false << 3 << 1'000'000'000LL << false << int(Kind::Failed) << 0LL << 0 << 1;
        QTest::newRow("owner closed") << false << 3 << 0LL << true << int(Kind::Cancelled) << 0LL << 0 << 0;
    }
    void replacementPrepared()
    {
        QFETCH(bool, cancelSent);
        QFETCH(int, pickedNest);
        QFETCH(qlonglong, settingWei);
        QFETCH(bool, closed);
        QFETCH(int, kind);
        QFETCH(qlonglong, gasPrice);
        QFETCH(int, ceilingReads);
        QFETCH(int, priceReads);
        Player p;
        auto payment = signedPayment(p, 3, QStringLiteral("0x") + QStringLiteral("5a").repeated(32), 0, 0);
        payment.time = 1000;
        addRecord(p, payment);
        std::optional<game::JournalRecord> cancellation;
        if (cancelSent) {
            chain::LegacyTransaction tx;
            tx.nonce = payment.nonce;
            tx.gasPrice = game::replacementGasPrice(kGwei);
            tx.gasLimit = game::kCancelGas;
            tx.to = *chain::parseAddress(p.w.publicAddress);
            game::JournalRecord r = payment;
            r.kind = game::JournalRecord::Kind::Cancel;
            r.raw = *chain::signLegacyTransaction(tx, r.chainId, *wallet::PrivateKey::fromHex(p.w.privateKey));
            r.txHash = chain::toHex(chain::transactionHash(r.raw));
            r.hash = payment.txHash;
            r.hashPago.clear();
            r.time = 2000;
            addRecord(p, r);
            cancellation = r;
        }
        auto *c = p.client();
        QObject guard;
        Lifetime life;
        if (closed)
            life.close();
        game::FeePolicy fees = game::FeePolicy::builtIn(devchainChainId());
        QVERIFY(fees.fromChain);
        if (settingWei) {
            fees.maxGasPriceWei = u256(settingWei);
            fees.fromChain = false;
        }
        const QString from = p.w.publicAddress;
        auto pick = [from, pickedNest](const game::TxJournal &journal) {
            return game::stuckRecord(journal, from, devchainChainId(), [pickedNest](const game::JournalRecord &r) {
                return r.kind == game::JournalRecord::Kind::Payment && r.nido == pickedNest;
            });
        };
        call(QStringLiteral("sandbox_resetStats"));
        std::optional<game::PreparedReplacement> out;
        auto body = [&]() -> QCoro::Task<> {
            out = co_await game::prepareReplacement(c, p.journal, pick, game::Replacement::SpeedUp, fees, life.token(), &guard);
        };
        auto task = body();
        QVERIFY(pump(p.clock, [&] { return out.has_value(); }));
        QCOMPARE(int(out->kind), kind);
        QCOMPARE(requests(QStringLiteral("eth_feeHistory")), ceilingReads);
        QCOMPARE(requests(QStringLiteral("eth_gasPrice")), priceReads);
        switch (game::PreparedReplacement::Kind(kind)) {
        case game::PreparedReplacement::Kind::Ready:
            QCOMPARE(out->ready.record.txHash, cancellation ? cancellation->txHash : payment.txHash);
            QCOMPARE(out->ready.how, game::Replacement::SpeedUp);
            QCOMPARE(out->ready.quote.gasPrice, u256(gasPrice));
            QCOMPARE(out->ready.quote.maxFeeWei,
                     u256(gasPrice) * chain::decodeLegacyTransaction(out->ready.record.raw)->tx.gasLimit);
            break;
        case game::PreparedReplacement::Kind::Failed:
            QCOMPARE(out->error, game::replacementAboveCeilingText(game::replacementGasPrice(kGwei), u256(settingWei)));
            break;
        default:
            break;
        }
        c->close();
        delete c;
    }

    // What the player reads after a replacement's send: a reason already written for the player
    // (the ceiling, the keyring) as it is, any other inside the flow's own sentence.
    void replacementSentMessage_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        using Kind = game::SendOutcome::Kind;
        QTest::newRow("cancelled") << int(Kind::Cancelled) << false << QString() << QString();
        QTest::newRow("node's reason") << int(Kind::NotSent) << true << QStringLiteral("nonce too low")
                                       << QStringLiteral("no: nonce too low.");
        QTest::newRow("ceiling") << int(Kind::NotSent) << false << QStringLiteral("⛽ tope") << QStringLiteral("⛽ tope");
        QTest::newRow("keyring") << int(Kind::NotSent) << false << QStringLiteral("⚠️ llavero") << QStringLiteral("⚠️ llavero");
        QTest::newRow("cancellation sent") << int(Kind::Sent) << true << QString() << QStringLiteral("cancelada");
        QTest::newRow("speed-up perhaps sent") << int(Kind::Ambiguous) << false << QString() << QStringLiteral("acelerada");
    }
    void replacementSentMessage()
    {
        QFETCH(int, kind);
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        QFETCH(QString, message);
        game::SendOutcome sent;
        sent.kind = game::SendOutcome::Kind(kind);
        sent.error = error;
        const game::ReplacementSentTexts texts{QStringLiteral("no: %1."), QStringLiteral("cancelada"),
                                               QStringLiteral("acelerada")};
        QCOMPARE(game::replacementSentMessage(sent, cancel ? game::Replacement::Cancel : game::Replacement::SpeedUp, texts),
                 message);
    }

    // The contract refusing the entry in its estimate, whatever its reason: nothing is signed.
    void entryRefusedInTheEstimateSendsNothing()
    {
        Player p;
        const QString hash = testsupport::pay(p.w, p.keyring, 2);
        fault(rpcErrorFault(QStringLiteral("eth_estimateGas"), 3, QStringLiteral("execution reverted: canasta llena: sorteo en curso")));
        call(QStringLiteral("sandbox_resetStats"));
        const auto out = p.enter(hash, 2, 8);
        QCOMPARE(out.kind, game::EntryOutcome::Kind::Dialog);
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        QVERIFY(p.stored().isEmpty());
    }

    // Records signed for another chain are neither resolved, sent again nor dropped by this
    // chain's settling; an exit still pending stays, and holds back only itself.
    void settlingKeepsWhatItMust()
    {
        Player p;
        auto signedRecord = [&](game::JournalRecord::Kind kind, quint64 chainId, u256 gasPrice = kGwei) {
            const auto key = *wallet::PrivateKey::fromHex(p.w.privateKey);
            chain::LegacyTransaction tx;
            tx.nonce = u256(0);
            tx.gasPrice = gasPrice;
            tx.gasLimit = 100000;
            tx.to = *chain::parseAddress(contractAddress());
            tx.data = *rpc::Contract(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr)
                           .encode(QStringLiteral("retirarPendiente"), {chain::AbiValue::address(*chain::parseAddress(p.w.publicAddress))});
            game::JournalRecord r;
            r.kind = kind;
            r.chainId = chainId;
            r.nonce = 0;
            r.raw = *chain::signLegacyTransaction(tx, chainId, key);
            r.txHash = chain::toHex(chain::transactionHash(r.raw));
            r.from = p.w.publicAddress.toLower();
            r.contract = contractAddress();
            r.nido = 1;
            r.hash = p.w.publicAddress.toLower();
            return r;
        };
        const auto foreign = signedRecord(game::JournalRecord::Kind::Payment, 97);
        const auto foreignExit = signedRecord(game::JournalRecord::Kind::Withdrawal, 97, kGwei * 2);
        const auto exit = signedRecord(game::JournalRecord::Kind::Withdrawal, devchainChainId());
        for (const auto &r : {foreign, foreignExit, exit}) {
            std::optional<Result<void>> added;
            auto body = [&]() -> QCoro::Task<> { added = co_await p.journal->add(r); };
            auto task = body();
            QVERIFY(QTest::qWaitFor([&] { return added.has_value(); }, 20000));
            QVERIFY(*added);
        }
        // The exit's bytes are swallowed by the endpoint: it stays pending.
        fault(resultFault(QStringLiteral("eth_sendRawTransaction"), QStringLiteral("0x") + QString(64, u'9')));
        call(QStringLiteral("sandbox_resetStats"));
        QCOMPARE(p.recover(0).pending, 0);
        auto *c = p.client();
        QObject guard;
        auto settle = [&](std::optional<game::ExitRequest> only) {
            std::optional<int> open;
            auto body = [&]() -> QCoro::Task<> { open = co_await game::settleExits(c, p.journal, p.w.publicAddress, devchainChainId(), &guard, only); };
            auto task = body();
            pump(p.clock, [&] { return open.has_value(); });
            return *open;
        };
        QCOMPARE(settle(std::nullopt), 1);
        QCOMPARE(settle(game::ExitRequest::withdrawal(p.w.publicAddress)), 1);
        QCOMPARE(settle(game::ExitRequest::hashRefund(QStringLiteral("0x") + QString(64, u'a'))), 0);
        QCOMPARE(p.stored().size(), 3);
        // Only this chain's exit went out again; the other chain's payment and withdrawal were
        // not touched.
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 3);
        for (const auto &r : {foreign, foreignExit}) {
            QVERIFY(p.journal->find(r.txHash));
            QCOMPARE(transaction(r.txHash), QJsonObject());
        }
        c->close();
        delete c;
    }

    // Endpoints as public ones are: no logs and no filters (-32601), and a node that pruned the
    // transaction (no receipt, no transaction). The hash known before the send and the
    // contract's record of the wallet's payments are enough: the payment ends paid, once.
    void paymentWithoutLogsOrReceipts_data()
    {
        QTest::addColumn<bool>("pruned");
        QTest::newRow("logs and filters refused") << false;
        QTest::newRow("and the node pruned it") << true;
    }
    void paymentWithoutLogsOrReceipts()
    {
        QFETCH(bool, pruned);
        Player p;
        for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges", "eth_newBlockFilter"})
            fault(rpcErrorFault(QString::fromLatin1(m), -32601,
                                QStringLiteral("the method %1 does not exist/is not available").arg(QString::fromLatin1(m))));
        if (pruned) {
            for (const char *m : {"eth_getTransactionReceipt", "eth_getTransactionByHash"})
                fault({{QStringLiteral("method"), QString::fromLatin1(m)}, {QStringLiteral("kind"), QStringLiteral("nullResult")}});
        }
        const auto out = p.pay(2);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
        QCOMPARE(p.ledgerStored(2), QStringList{out.hash});
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
        // The hash the contract keeps for the wallet's first payment.
        const QJsonValue page = call(QStringLiteral("eth_call"),
                                     {QJsonObject{{QStringLiteral("to"), contractAddress()},
                                                  {QStringLiteral("data"), chain::toHex(*game::records::pagosDeCall(p.w.publicAddress, 0, 1))}},
                                      QStringLiteral("latest")});
        const auto decoded = game::records::decodePagosDe(*chain::fromHex(page.toString()), 0, 1);
        QVERIFY(decoded && decoded->items.size() == 1);
        QCOMPARE(decoded->items.first().hashPago, out.hash);
        QCOMPARE(decoded->items.first().estado, 0);
    }

    // A payment whose screen closes while its send is under way: the record outlives it and the
    // next nest screen recovers the hash.
    void paymentClosedWhileSending()
    {
        Player p;
        fault({{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")}, {QStringLiteral("kind"), QStringLiteral("delay")},
               {QStringLiteral("ms"), 1500}, {QStringLiteral("times"), 1}});
        {
            std::optional<game::PaymentOutcome> out;
            Lifetime life;
            auto *c = p.client();
            auto run = std::make_unique<game::PaymentRun>(p.paymentSetup(c, life, 3));
            // Named, so that its captures outlive the coroutine.
            auto body = [&]() -> QCoro::Task<> { out = co_await run->run(3); };
            auto task = body();
            const int sentBefore = requests(QStringLiteral("eth_sendRawTransaction"));
            pump(p.clock, [&] { return requests(QStringLiteral("eth_sendRawTransaction")) > sentBefore; }, 30000, 100ms);
            // The screen goes, the answer still on its way.
            life.close();
            c->close();
            run.reset();
            delete c;
            QVERIFY(!out || out->kind == game::PaymentOutcome::Kind::Cancelled);
        }
        QTest::qWait(2000);
        QCOMPARE(p.stored().size(), 1);
        QVERIFY(p.ledgerStored(3).isEmpty());
        const auto rec = p.recover(0);
        QCOMPARE(rec.pending, 0);
        QCOMPARE(rec.recovered.size(), 1);
        QCOMPARE(p.ledgerStored(3), rec.recovered);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(1));
    }

    // Fees above their ceilings: nothing reaches eth_sendRawTransaction.
    void feesAboveCeilingSendNothing_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("gas price") << resultFault(QStringLiteral("eth_gasPrice"), chain::toQuantity(50000 * kGwei))
                                   << QStringLiteral("50000 gwei");
        QTest::newRow("gas limit") << resultFault(QStringLiteral("eth_estimateGas"), chain::toQuantity(u256(5'000'000)))
                                   << QStringLiteral("de gas para esta transacción, por encima del máximo");
        QTest::newRow("overflowing gas") << resultFault(QStringLiteral("eth_estimateGas"), chain::toQuantity(u256(1) << 250))
                                         << QStringLiteral("por encima del máximo");
    }
    void feesAboveCeilingSendNothing()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, fragment);
        Player p;
        testsupport::fault(fault);
        call(QStringLiteral("sandbox_resetStats"));
        const auto out = p.pay(2);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Failed);
        QVERIFY2(out.message.contains(fragment), qPrintable(out.message));
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
        QVERIFY(p.stored().isEmpty());

        // The entry holds to the same ceilings.
        clearFaults();
        const QString hash = testsupport::pay(p.w, p.keyring, 2);
        testsupport::fault(fault);
        call(QStringLiteral("sandbox_resetStats"));
        const auto entry = p.enter(hash, 2, 3);
        QCOMPARE(entry.kind, game::EntryOutcome::Kind::Dialog);
        QVERIFY2(entry.dialog.message.contains(fragment), qPrintable(entry.dialog.message));
        QCOMPARE(requests(QStringLiteral("eth_sendRawTransaction")), 0);
    }

    // The gas limit of what is really sent, not only the rule that computes it.
    void sentGasLimit()
    {
        Player p;
        fault(resultFault(QStringLiteral("eth_estimateGas"), chain::toQuantity(u256(200000)), 1));
        const auto paid = p.pay(1);
        QCOMPARE(paid.kind, game::PaymentOutcome::Kind::Paid);
        QCOMPARE(quantity(transaction(paid.transactionHash).value(QStringLiteral("gas"))), u256(220000));

        fault(resultFault(QStringLiteral("eth_estimateGas"), chain::toQuantity(u256(400000)), 1));
        const auto entered = p.enter(paid.hash, 1, 4);
        QCOMPARE(entered.kind, game::EntryOutcome::Kind::Entered);
        QCOMPARE(quantity(transaction(entered.transactionHash).value(QStringLiteral("gas"))), u256(480000));
        QCOMPARE(quantity(transaction(entered.transactionHash).value(QStringLiteral("gasPrice"))), kGwei);
    }

    // The ceilings leave a wide margin over what the flows really use: a payment, and the
    // tenth entry of a basket (it also asks for the draw).
    void ceilingsOverMeasuredGas()
    {
        const int nido = 2, canasta = 10;
        fill(nido, canasta, 9);
        Player p;
        const auto paid = p.pay(nido);
        QCOMPARE(paid.kind, game::PaymentOutcome::Kind::Paid);
        const auto entered = p.enter(paid.hash, nido, canasta);
        QCOMPARE(entered.kind, game::EntryOutcome::Kind::Entered);
        QCOMPARE(entered.numeroJugador, 10);
        auto used = [](const QString &tx) {
            return quantity(call(QStringLiteral("eth_getTransactionReceipt"), {tx}).toObject().value(QStringLiteral("gasUsed")));
        };
        const u256 payGas = used(paid.transactionHash), entryGas = used(entered.transactionHash);
        qInfo("gas used: payment %s, tenth entry %s", qPrintable(chain::toDecimal(payGas)), qPrintable(chain::toDecimal(entryGas)));
        QVERIFY(game::paymentGasLimit(payGas) * 2 <= game::kMaxPaymentGas);
        QVERIFY(payGas * 12 / 10 <= game::kMinPaymentGas);   // the floor over what a payment uses
        QVERIFY(game::entryGasLimit(entryGas) * 2 <= game::kMaxEntryGas);
        draw(nido, canasta, 1);
    }

    // An endpoint's estimate too low for the payment (it would run out of gas and cost the
    // player a fee for nothing): the payment goes with the floor's gas and is paid.
    void paymentEstimateBelowTheFloor()
    {
        Player p;
        fault(resultFault(QStringLiteral("eth_estimateGas"), chain::toQuantity(u256(30000)), 1));
        const auto out = p.pay(1);
        QCOMPARE(out.kind, game::PaymentOutcome::Kind::Paid);
        QCOMPARE(quantity(transaction(out.transactionHash).value(QStringLiteral("gas"))), game::kMinPaymentGas);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(p.ledgerStored(1), QStringList{out.hash});
    }

    // The entry's send answer lost: the player's number comes from the entry's own receipt.
    void entrySendAnswerLost()
    {
        Player p;
        const QString hash = testsupport::pay(p.w, p.keyring, 1);
        fault(timesFault(kindFault(QStringLiteral("eth_sendRawTransaction"), QStringLiteral("dropAnswer")), 1));
        const auto out = p.enter(hash, 1, 5);
        QCOMPARE(out.kind, game::EntryOutcome::Kind::Entered);
        QVERIFY(out.numeroJugador >= 1 && out.numeroJugador <= 10);
        QVERIFY(out.ronda >= 0);
        const auto n = view(QStringLiteral("numeroDeJugador"), {chain::AbiValue::address(*chain::parseAddress(p.w.publicAddress)),
                                                                 chain::AbiValue::number(1), chain::AbiValue::number(5)});
        QCOMPARE(qint64(n.first().toNumber()), out.numeroJugador);
        QCOMPARE(minedNonce(p.w.publicAddress), u256(2));
        QVERIFY(p.stored().isEmpty());
    }

    // An entry whose receipt never showed (the endpoint answered null): the journal keeps it and
    // the next tap says to wait. The tenth player's basket is then drawn and cleared; the next
    // tap finds the receipt and takes the number from its log (the contract's own view, on the
    // next round now, says 0), and goes on to the incubator for it.
    void entryRecoveredAfterTheBasketWasCleared()
    {
        const int nido = 3, canasta = 9;
        fill(nido, canasta, 9);
        Player p;
        const QString hash = testsupport::pay(p.w, p.keyring, nido);
        // A lagging endpoint: no receipt, and the wallet's count not past the entry's nonce.
        fault(kindFault(QStringLiteral("eth_getTransactionReceipt"), QStringLiteral("nullResult")));
        fault(resultFault(QStringLiteral("eth_getTransactionCount"), QStringLiteral("0x1")));
        const auto first = p.enter(hash, nido, canasta, [](game::EntrySetup &s) { s.receiptWait = 9s; });
        QCOMPARE(first.kind, game::EntryOutcome::Kind::Dialog);
        QCOMPARE(first.dialog, game::entryPendingDialog());
        QCOMPARE(p.stored().size(), 1);
        // Tapped again while still unconfirmed: nothing new is sent.
        call(QStringLiteral("sandbox_resetStats"));
        const auto again = p.enter(hash, nido, canasta);
        QCOMPARE(again.dialog, game::entryPendingDialog());
        QCOMPARE(requests(QStringLiteral("eth_estimateGas")), 0);
        QCOMPARE(minedNonce(p.w.publicAddress), u256(2));

        // Drawn, then cleared by the next round's first player.
        draw(nido, canasta, 4);
        clearFaults();
        fill(nido, canasta, 1);
        const auto n = view(QStringLiteral("numeroDeJugador"), {chain::AbiValue::address(*chain::parseAddress(p.w.publicAddress)),
                                                                 chain::AbiValue::number(nido), chain::AbiValue::number(canasta)});
        QCOMPARE(n.first().toNumber(), u256(0));
        const auto later = p.enter(hash, nido, canasta);
        QCOMPARE(later.kind, game::EntryOutcome::Kind::Entered);
        QCOMPARE(later.numeroJugador, 10);
        QVERIFY(p.stored().isEmpty());
        QCOMPARE(minedNonce(p.w.publicAddress), u256(2));
    }
};

QTEST_GUILESS_MAIN(TxJournalTest)
#include "tx_journal_test.moc"

// The wallet's draws and hashes read back from the sandbox chain alone (an empty journal and an
// empty ledger, as on a new machine with the same phrase), through the HTTPS front: every
// state of a row from the contract's records (also behind a front that refuses every log
// method), decided rounds not read again; a paid hash recovered from the logs, each block read
// once, and the windows halved when the endpoint refuses a range.

#include "game/draw_history.h"
#include "game/paid_hash_recovery.h"
#include "game/testing/devchain_support.h"

#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using game::DrawRow;

namespace {

QJsonValue front(const QString &method, const QJsonArray &params = {}) { return call(method, params); }

int numberOf(const QString &wallet, int nido, int canasta)
{
    return int(view(QStringLiteral("numeroDeJugador"),
                    {chain::AbiValue::address(*chain::parseAddress(wallet)), chain::AbiValue::number(nido),
                     chain::AbiValue::number(canasta)})
                   .first()
                   .toNumber());
}

// A basket of the nest the wallet can enter now (not waiting for a draw), not in `taken`.
int freeBasket(int nido, QList<int> &taken)
{
    for (int c = 1; c <= 10; ++c) {
        if (taken.contains(c))
            continue;
        const auto st = view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(c)});
        if (st[0].toNumber() < 10 || st[1].toBool()) {
            taken << c;
            return c;
        }
    }
    qFatal("no free basket in nest %d", nido);
}

// A transaction of the game contract sent as `w`; true when mined with success.
bool callAs(const wallet::WalletData &w, const QString &function, const QList<chain::AbiValue> &args)
{
    rpc::RpcClient *client = game::makeChainClient(rpcUrl(), nullptr, 10s, nullptr);
    rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), client);
    chain::LegacyTransaction tx;
    tx.gasPrice = 1000000000;
    tx.gasLimit = 900000;
    tx.to = *chain::parseAddress(contract.address());
    tx.data = *contract.encode(function, args);
    std::optional<Result<QString>> sent;
    client->sendTransaction(tx, *wallet::PrivateKey::fromHex(w.privateKey), devchainChainId(), [&](Result<QString> r) { sent = r; });
    if (!QTest::qWaitFor([&] { return sent.has_value(); }, 20000) || !*sent)
        qFatal("%s not sent", qPrintable(function));
    std::optional<bool> status;
    for (int i = 0; i < 100 && !status; ++i) {
        std::optional<Result<std::optional<rpc::Receipt>>> r;
        client->getTransactionReceipt(**sent, [&](auto x) { r = x; });
        if (!QTest::qWaitFor([&] { return r.has_value(); }, 20000))
            qFatal("receipt query timed out");
        if (*r && **r)
            status = (**r)->status.value_or(false);
        else
            QTest::qWait(200);
    }
    client->close();
    delete client;
    return status.value_or(false);
}

struct Opening {
    game::PaidHashRecovery recovery;
    QList<DrawRow> rows;
    QString historyError;
    int requests = 0;          // the recovery's pages
    int historyRequests = 0;
};

} // namespace

class HistoryChainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { front(QStringLiteral("sandbox_clearFaults")); }
    void cleanup() { front(QStringLiteral("sandbox_clearFaults")); }

    void rowsFromTheRecordsAlone();
    void rowsThroughAFrontWithoutLogs();
    void hashRecoveredFromThePaymentRecords();

private:
    // The hash recovery (with a ledger), then the history, both from the contract's records.
    Opening open(const QString &prefsFile, std::shared_ptr<game::HashLedger> ledger);
    QString freshPrefs() { return m_dir.filePath(QStringLiteral("prefs-%1.ini").arg(++m_prefsCount)); }

    QTemporaryDir m_dir;
    int m_prefsCount = 0;
    wallet::WalletData m_w;
    store::Keyring m_keyring;
    QString m_unused;                                   // paid, never entered
    QStringList m_used;
    QMap<std::pair<int, int>, int> m_numbers;          // (nido, canasta) -> our number
    QList<QStringList> m_expected;                      // newest first: estado nido canasta numero k
    QMap<int, chain::u256> m_precios;                   // as the nest screen reads them
};

void HistoryChainTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppConfig cfg = *AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    cfg.keyringService = uniqueService("history");
    AppConfig::setCurrent(cfg);
    m_keyring = store::Keyring(cfg.keyringService);
    m_w = *wallet::createWalletData();
    m_precios = {{1, nestPrice(1)}, {2, nestPrice(2)}, {3, nestPrice(3)}};
    kwrite(m_keyring, QStringLiteral("privateKey"), m_w.privateKey);
    fund(m_w.publicAddress, kOneBnb * 5);
    QList<int> taken1, taken2;

    // 1. Another player wins.
    const QString h1 = pay(m_w, m_keyring, 1);
    const int c1 = freeBasket(1, taken1);
    QVERIFY(enterDirectly(m_w, h1, 1, c1));
    const int n1 = numberOf(m_w.publicAddress, 1, c1);
    fill(1, c1, 10);
    const int k1 = n1 == 10 ? 1 : 10;
    draw(1, c1, k1);
    // 2. We win.
    const QString h2 = pay(m_w, m_keyring, 1);
    const int c2 = freeBasket(1, taken1);
    QVERIFY(enterDirectly(m_w, h2, 1, c2));
    const int n2 = numberOf(m_w.publicAddress, 1, c2);
    fill(1, c2, 10);
    draw(1, c2, n2);
    // 3. The winner refuses the prize: we are refunded.
    const QString h3 = pay(m_w, m_keyring, 2);
    const int c3 = freeBasket(2, taken2);
    QVERIFY(enterDirectly(m_w, h3, 2, c3));
    const int n3 = numberOf(m_w.publicAddress, 2, c3);
    fill(2, c3, 10);
    const int k3 = n3 == 10 ? 1 : 10;
    draw(2, c3, k3, true);
    // 4. The winner refuses and so does our wallet: our refund waits to be withdrawn.
    const QString h4 = pay(m_w, m_keyring, 2);
    const int c4 = freeBasket(2, taken2);
    QVERIFY(enterDirectly(m_w, h4, 2, c4));
    const int n4 = numberOf(m_w.publicAddress, 2, c4);
    fill(2, c4, 10);
    anvil(QStringLiteral("anvil_setCode"), {m_w.publicAddress, QStringLiteral("0x5f5ffd")});
    const int k4 = n4 == 10 ? 1 : 10;
    draw(2, c4, k4, true);
    anvil(QStringLiteral("anvil_setCode"), {m_w.publicAddress, QStringLiteral("0x")});
    // 5. Still running.
    const QString h5 = pay(m_w, m_keyring, 3);
    QList<int> taken3;
    const int c5 = freeBasket(3, taken3);
    QVERIFY(enterDirectly(m_w, h5, 3, c5));
    const int n5 = numberOf(m_w.publicAddress, 3, c5);
    // 6. Paid and never used.
    m_unused = pay(m_w, m_keyring, 3);
    // 7. Alone in a basket for longer than its time: the round is voided and the entry credited.
    const QString h6 = pay(m_w, m_keyring, 3);
    const int c6 = freeBasket(3, taken3);
    QVERIFY(enterDirectly(m_w, h6, 3, c6));
    const int n6 = numberOf(m_w.publicAddress, 3, c6);
    anvil(QStringLiteral("evm_increaseTime"), {7 * 24 * 3600 + 60});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    QVERIFY(callAs(m_w, QStringLiteral("reembolsarCanasta"), {chain::AbiValue::number(3), chain::AbiValue::number(c6)}));
    m_used = {h1, h2, h3, h4, h5, h6};

    const auto row = [](const char *estado, int nido, int canasta, int numero, int k) {
        return QStringList{QString::fromLatin1(estado), QString::number(nido), QString::number(canasta),
                           QString::number(numero), QString::number(k)};
    };
    m_expected = {row("pagoPendiente", 3, c6, n6, 0), row("enCurso", 3, c5, n5, 0), row("pagoPendiente", 2, c4, n4, k4), row("reembolsado", 2, c3, n3, k3),
                  row("ganado", 1, c2, n2, n2), row("ganadoPorOtro", 1, c1, n1, k1)};
}

Opening HistoryChainTest::open(const QString &prefsFile, std::shared_ptr<game::HashLedger> ledger)
{
    Lifetime life;
    rpc::RpcClient *client = game::makeChainClient(rpcUrl(), nullptr, 20s, nullptr);
    auto *chain = new game::RpcDrawChain(client, contractAddress());
    game::DrawHistory::Setup hs;
    hs.walletAddress = m_w.publicAddress;
    hs.contractAddress = contractAddress();
    hs.chainId = devchainChainId();
    hs.preferencesFile = prefsFile;
    hs.alive = life.token();
    auto *history = new game::DrawHistory(*chain, hs);
    Opening out;
    bool done = false;
    const QMap<int, chain::u256> precios = m_precios;
    const auto body = [&]() -> QCoro::Task<> {
        if (ledger)
            out.recovery = co_await game::recoverPaidHashes(client, contractAddress(), m_w.publicAddress, ledger, 4,
                                                            life.token());
        const game::DrawHistory::Outcome h = co_await history->read({}, precios);
        out.rows = h.rows;
        out.historyError = h.error;
        out.historyRequests = h.requests;
        done = true;
    };
    auto task = body();
    if (!QTest::qWaitFor([&] { return done; }, 240000))
        qFatal("the opening did not end");
    out.requests = out.recovery.requests;
    delete history;
    delete chain;
    client->close();
    delete client;
    return out;
}

void HistoryChainTest::rowsFromTheRecordsAlone()
{
    const Opening o = open(freshPrefs(), nullptr);
    QVERIFY2(o.historyError.isEmpty(), qPrintable(o.historyError));
    QList<QStringList> got;
    for (const DrawRow &r : o.rows) {
        got << QStringList{r.toVariant().value(QStringLiteral("estado")).toString(), QString::number(r.nido),
                           QString::number(r.canasta), QString::number(r.numero), QString::number(r.numeroGanador)};
        QVERIFY2(r.fecha && *r.fecha > 1'600'000'000, qPrintable(r.txEntrada));
    }
    QCOMPARE(got, m_expected);
    // The amounts: the voided entry credited; 90 % of ten entries of nest 1; the entry of nest 2
    // back, twice over.
    QCOMPARE(*o.rows[0].monto, m_precios[3]);
    QVERIFY(o.rows[0].anulada);
    QCOMPARE(*o.rows[4].monto, m_precios[1] * 9);
    QCOMPARE(*o.rows[3].monto, m_precios[2]);
    QCOMPARE(*o.rows[2].monto, m_precios[2]);
    QVERIFY(!o.rows[2].anulada && !o.rows[3].anulada);
    QCOMPARE(view(QStringLiteral("pagosPendientes"), {chain::AbiValue::address(*chain::parseAddress(m_w.publicAddress))})
                 .first()
                 .toNumber(),
             m_precios[2] + m_precios[3]);
    // The running row opens the incubator on the entry's round, at the entry's block.
    const DrawRow &running = o.rows[1];
    const LogPosition at = entryLog(m_w.publicAddress, 3, running.canasta);
    QCOMPARE(running.bloqueEntrada, at.block);
    QCOMPARE(running.ronda,
             view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(3), chain::AbiValue::number(running.canasta)})[2]
                 .toNumber()
                 .convert_to<qint64>());
}

// The same rows behind a front that answers every log method with -32601, as BNB Chain's own
// endpoints do; not one log request is made, and two eth_call (historialDe's total and its one
// page) give every row with its date.
void HistoryChainTest::rowsThroughAFrontWithoutLogs()
{
    for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges"})
        fault(rpcErrorFault(QLatin1String(m), -32601, QStringLiteral("Method not found")));
    front(QStringLiteral("sandbox_resetStats"));
    const QString prefs = freshPrefs();
    const Opening o = open(prefs, nullptr);
    QVERIFY2(o.historyError.isEmpty(), qPrintable(o.historyError));
    QList<QStringList> got;
    for (const DrawRow &r : o.rows)
        got << QStringList{r.toVariant().value(QStringLiteral("estado")).toString(), QString::number(r.nido),
                           QString::number(r.canasta), QString::number(r.numero), QString::number(r.numeroGanador)};
    QCOMPARE(got, m_expected);
    QJsonObject counts = front(QStringLiteral("sandbox_stats")).toObject();
    QCOMPARE(counts.value(QStringLiteral("eth_getLogs")).toInt(), 0);
    QCOMPARE(counts.value(QStringLiteral("eth_newFilter")).toInt(), 0);
    // The total and one page of historialDe: the six entries with their times and rounds.
    QCOMPARE(counts.value(QStringLiteral("eth_call")).toInt(), 2);
    QCOMPARE(counts.value(QStringLiteral("eth_getBlockByNumber")).toInt(), 0);

    front(QStringLiteral("sandbox_resetStats"));
    const Opening again = open(prefs, nullptr);
    counts = front(QStringLiteral("sandbox_stats")).toObject();
    QCOMPARE(again.rows, o.rows);
    QCOMPARE(counts.value(QStringLiteral("eth_call")).toInt(), 2);
    QCOMPARE(counts.value(QStringLiteral("eth_getBlockByNumber")).toInt(), 0);
}

// The unused paid hash comes back from the contract's records of the wallet's payments, behind a
// front without logs; a second opening adds nothing, and a ledger that holds it (in another
// letter case, with spaces) gets nothing added.
void HistoryChainTest::hashRecoveredFromThePaymentRecords()
{
    for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges"})
        fault(rpcErrorFault(QLatin1String(m), -32601, QStringLiteral("Method not found")));
    const store::Keyring ledgerKeyring(uniqueService("history-ledger"));
    auto ledger = std::make_shared<game::HashLedger>(ledgerKeyring);
    const QString prefs = freshPrefs();
    const Opening first = open(prefs, ledger);
    QVERIFY2(first.recovery.error.isEmpty(), qPrintable(first.recovery.error));
    QCOMPARE(first.recovery.added, QStringList{QStringLiteral("3:") + m_unused.toLower()});
    QCOMPARE(first.recovery.payments, quint64(7));
    QCOMPARE(ledger->hashes(3), QStringList{m_unused.toLower()});
    QVERIFY(ledger->hashes(1).isEmpty() && ledger->hashes(2).isEmpty());
    // Written to the keyring: a later nest screen loads it.
    const auto stored = game::parsePaymentLedger(*kread(ledgerKeyring, game::HashLedger::currentKey()));
    QVERIFY(stored);
    QCOMPARE(game::ledgerHashes(*stored, 3), QStringList{m_unused.toLower()});

    // The next opening: one page of payments, the history's total and page; nothing added.
    front(QStringLiteral("sandbox_resetStats"));
    const Opening second = open(prefs, ledger);
    const QJsonObject counts = front(QStringLiteral("sandbox_stats")).toObject();
    QVERIFY(second.recovery.added.isEmpty());
    QCOMPARE(second.requests, 1);
    QCOMPARE(counts.value(QStringLiteral("eth_call")).toInt(), 3);
    QCOMPARE(counts.value(QStringLiteral("eth_getLogs")).toInt(), 0);
    QCOMPARE(second.rows.size(), m_expected.size());

    auto full = std::make_shared<game::HashLedger>(store::Keyring(uniqueService("history-ledger")));
    full->replace(3, {QStringLiteral("  ") + m_unused.toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"))});
    const Opening again = open(freshPrefs(), full);
    QVERIFY(again.recovery.added.isEmpty());
}

QTEST_MAIN(HistoryChainTest)
#include "history_chain_test.moc"

// The unused paid hashes of a wallet read back from the contract's records of its payments, on
// the sandbox chain through an endpoint that refuses logs and filters: which hashes come back,
// in what order, what the ledger already holds, pages past the first, and a budget that ends
// the reading early.
#include "game/paid_hash_recovery.h"

#include "chain/payment_hash.h"
#include "game/testing/devchain_support.h"
#include "wallet/keys.h"

#include <QtTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using chain::u256;

namespace {

// A wallet that pays by signing pagarEntrada itself (many payments, quickly).
struct Payer {
    store::Keyring keyring{uniqueService("paid-hashes")};
    wallet::WalletData w = *wallet::createWalletData();
    std::shared_ptr<game::HashLedger> ledger = std::make_shared<game::HashLedger>(keyring);
    int accountNonce = 0;
    int gameNonce = 0;

    Payer() { fund(w.publicAddress, kOneBnb * 2); }

    // Pays `nidos` in order, one transaction each, and waits until all are mined; their hashes.
    QStringList pay(const QList<int> &nidos)
    {
        rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr);
        const auto key = wallet::PrivateKey::fromHex(w.privateKey);
        QStringList hashes;
        for (int nido : nidos) {
            const QString request = chain::toHex(chain::toWord(u256(1000 + gameNonce)));
            chain::LegacyTransaction tx;
            tx.nonce = accountNonce++;
            tx.gasPrice = 1000000000;
            tx.gasLimit = 300000;
            tx.to = *chain::parseAddress(contractAddress());
            tx.value = nestPrice(nido);
            tx.data = *contract.encode(QStringLiteral("pagarEntrada"),
                                       {chain::AbiValue::number(nido), chain::AbiValue::fixedBytes(*chain::hexToBytes(request)),
                                        chain::AbiValue::number(gameNonce)});
            const auto raw = chain::signLegacyTransaction(tx, devchainChainId(), *key);
            call(QStringLiteral("eth_sendRawTransaction"), {chain::toHex(*raw)});
            hashes << *chain::paymentHash(contractAddress(), devchainChainId(), w.publicAddress, nido, request, gameNonce);
            ++gameNonce;
        }
        QElapsedTimer t;
        t.start();
        auto mined = [&] {
            const auto n = chain::parseQuantity(
                call(QStringLiteral("eth_getTransactionCount"), {w.publicAddress, QStringLiteral("latest")}).toString());
            return n.ok() && *n >= u256(accountNonce);
        };
        while (!mined()) {
            if (t.elapsed() > 60000)
                qFatal("payments not mined");
            QTest::qWait(100);
        }
        return hashes;
    }

    game::PaidHashRecovery recover(int maxRequests = 4, quint64 cursor = 0, int pageSize = game::records::kMaximoPagina)
    {
        Lifetime life;
        auto *client = game::makeChainClient(rpcUrl(), nullptr, 10s, nullptr);
        std::optional<game::PaidHashRecovery> out;
        // Named, so that its captures outlive the coroutine.
        auto body = [&]() -> QCoro::Task<> {
            out = co_await game::recoverPaidHashes(client, contractAddress(), w.publicAddress, ledger, maxRequests, life.token(),
                                                   cursor, pageSize);
        };
        auto task = body();
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 60000))
            qFatal("recovery did not end");
        client->close();
        delete client;
        return *out;
    }

    QStringList stored(int nido) const
    {
        const auto text = kread(keyring, game::HashLedger::currentKey());
        if (!text)
            return {};
        return game::ledgerHashes(*game::parsePaymentLedger(*text), nido);
    }
};

QStringList tagged(int nido, const QStringList &hashes)
{
    QStringList out;
    for (const QString &h : hashes)
        out << QStringLiteral("%1:%2").arg(nido).arg(h);
    return out;
}

} // namespace

class PaidHashRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
        QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
        AppConfig::setCurrent(*cfg);
    }
    void init()
    {
        clearFaults();
        for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges", "eth_newBlockFilter"})
            fault(rpcErrorFault(QString::fromLatin1(m), -32601,
                                QStringLiteral("the method %1 does not exist/is not available").arg(QString::fromLatin1(m))));
    }
    void cleanup() { clearFaults(); }

    // A wallet that never paid: one page asked, nothing added, nothing written.
    void walletWithoutPayments()
    {
        Payer p;
        const auto out = p.recover();
        QCOMPARE(out.payments, quint64(0));
        QCOMPARE(out.requests, 1);
        QVERIFY2(out.complete, qPrintable(out.error));
        QVERIFY(out.added.isEmpty());
        QVERIFY(!kread(p.keyring, game::HashLedger::currentKey()));
    }

    // Unused hashes come back per nest in payment order; a used one and one the ledger already
    // holds (in another letter case, with spaces) do not.
    void unusedHashesInPaymentOrder()
    {
        Payer p;
        const QStringList h = p.pay({1, 2, 2, 1});
        const int canasta = freeBasket(2);
        QVERIFY(enterDirectly(p.w, h[1], 2, canasta));
        p.ledger->replace(1, {QStringLiteral("  ") + h[3].toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"))});
        const auto out = p.recover();
        QCOMPARE(out.payments, quint64(4));
        QCOMPARE(out.requests, 1);
        QVERIFY(out.complete && out.stored);
        QCOMPARE(out.added, tagged(1, {h[0]}) + tagged(2, {h[2]}));
        QCOMPARE(p.stored(1).size(), 2);
        QCOMPARE(p.stored(1).last(), h[0]);
        QCOMPARE(p.stored(2), QStringList{h[2]});
        // A second reading finds nothing new.
        QVERIFY(p.recover().added.isEmpty());
    }

    // Past the first page: every payment counts, in order; a budget of one page ends the
    // reading after it and says so.
    void pagesPastTheFirst()
    {
        Payer p;
        const QStringList h = p.pay(QList<int>(52, 3));
        {
            const auto out = p.recover(1);
            QCOMPARE(out.requests, 1);
            QVERIFY(!out.complete);
            QCOMPARE(out.added, tagged(3, h.mid(0, 50)));
        }
        const auto out = p.recover();
        QCOMPARE(out.requests, 2);
        QVERIFY(out.complete);
        QCOMPARE(out.added, tagged(3, h.mid(50)));
        QCOMPARE(p.stored(3), h);
    }

    // More pages than one reading's budget (pages of 3 here, 16 payments: the first page, the
    // newest and 10 payments between them): each reading reads the first and the newest page
    // and one more of the middle, going down from where the last one stopped, so four readings
    // bring back every hash; a cursor left in the middle wraps round to the top; a cursor
    // outside the middle starts from the newest.
    void middlePagesOverSeveralReadings()
    {
        Payer p;
        const QStringList h = p.pay(QList<int>(16, 2));
        struct Step {
            quint64 cursor;
            QList<int> added;   // payment indexes
            quint64 next;
            bool complete;
        };
        const QList<Step> steps{
            {0, {0, 1, 2, 10, 11, 12, 13, 14, 15}, 10, false},
            {10, {7, 8, 9}, 7, false},
            {7, {4, 5, 6}, 4, false},
            {4, {3}, 0, false},   // the rest of the middle lies above: the next reading starts at the top
            {0, {}, 10, false},
        };
        for (const Step &step : steps) {
            const auto out = p.recover(3, step.cursor, 3);
            QStringList expected;
            for (int i : step.added)
                expected << QStringLiteral("2:%1").arg(h[i]);
            QCOMPARE(out.requests, 3);
            QCOMPARE(out.added, expected);
            QCOMPARE(out.cursor, step.next);
            QCOMPARE(out.complete, step.complete);
        }
        QStringList ledger = p.stored(2);
        QStringList all = h;
        ledger.sort();
        all.sort();
        QCOMPARE(ledger, all);

        // With the budget for all of it, a cursor in the middle reads below it, then above it.
        p.ledger->replace(2, {});
        auto out = p.recover(10, 7, 3);
        QCOMPARE(out.requests, 6);
        QVERIFY(out.complete);
        QCOMPARE(out.cursor, quint64(0));
        QCOMPARE(out.added, tagged(2, h));
        // Outside the middle (in the first page, past the newest): from the newest down.
        for (quint64 outside : {quint64(2), quint64(13), quint64(1000)}) {
            p.ledger->replace(2, {});
            out = p.recover(3, outside, 3);
            QCOMPARE(out.cursor, quint64(10));
            QCOMPARE(out.added.size(), 9);
        }
    }
};

QTEST_GUILESS_MAIN(PaidHashRecoveryTest)
#include "paid_hash_recovery_test.moc"

// The exits against the sandbox chain (real HTTPS front, real keyring): refusals named before
// anything is signed, a stalled basket refunded after its delay with a refusing player credited,
// that credit withdrawn, an unused hash refunded after its delay, and a send whose answer is lost
// followed to its receipt. Beside them, the stored forms of the journal and the rules of when an
// exit opens.

#include "game/exits.h"
#include "game/testing/devchain_support.h"

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using chain::AbiValue;
using chain::u256;
using game::ExitOutcome;
using game::ExitRequest;
using game::ExitWindow;

namespace {

const quint64 kWeek = 7 * 24 * 3600;

u256 balanceOf(const QString &a)
{
    return *chain::parseQuantity(call(QStringLiteral("eth_getBalance"), {a, QStringLiteral("latest")}).toString());
}

u256 minedNonce(const QString &a)
{
    return *chain::parseQuantity(call(QStringLiteral("eth_getTransactionCount"), {a, QStringLiteral("latest")}).toString());
}

u256 pendiente(const QString &a)
{
    return view(QStringLiteral("pagosPendientes"), {AbiValue::address(*chain::parseAddress(a))}).first().toNumber();
}

void warp(quint64 seconds)
{
    anvil(QStringLiteral("evm_increaseTime"), {qint64(seconds)});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
}

u256 gasUsed(const rpc::Receipt &r) { return *chain::parseQuantity(r.raw.value(QStringLiteral("gasUsed")).toString()); }
// The gas limit an exit was sent with: a fifth over the estimate, so a state that moved between
// the estimate and the block does not run it out of gas.
u256 sentGasLimit(const QString &txHash)
{
    const QJsonObject tx = call(QStringLiteral("eth_getTransactionByHash"), {txHash}).toObject();
    return *chain::parseQuantity(tx.value(QStringLiteral("gas")).toString());
}


// A wallet of the test: its key in a keyring of its own, its own journal, 1 BNB.
struct Player {
    wallet::WalletData w = *wallet::createWalletData();
    store::Keyring keyring{uniqueService("exits")};
    std::shared_ptr<game::TxJournal> journal = std::make_shared<game::TxJournal>(keyring);

    Player()
    {
        kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
        fund(w.publicAddress, kOneBnb);
    }

    game::ExitSetup setup(rpc::RpcClient *client, Clock *clock) const
    {
        game::ExitSetup s;
        s.client = client;
        s.abiJson = abiJson();
        s.contractAddress = contractAddress();
        s.walletAddress = w.publicAddress;
        s.keyring = keyring;
        s.journal = journal;
        s.fees = game::FeePolicy::builtIn(devchainChainId());
        s.chainId = devchainChainId();
        s.clock = clock;
        s.receiptWait = 30s;
        s.receiptPoll = 500ms;
        return s;
    }

    // quote() alone: the player's message when it fails.
    Result<game::ExitQuote> quote(const ExitRequest &r) const
    {
        ManualClock clock;
        auto *client = game::makeChainClient(rpcUrl(), &clock, 10s, nullptr);
        auto *run = new game::ExitRun(setup(client, &clock));
        std::optional<Result<game::ExitQuote>> out;
        auto body = [&]() -> QCoro::Task<> { out = co_await run->quote(r); };
        auto task = body();
        if (!pump(clock, [&] { return out.has_value(); }))
            qFatal("quote did not end");
        delete run;
        client->close();
        client->deleteLater();
        return *out;
    }

    // quote(), then send() at that quote, as the confirmation's "Aceptar" would.
    ExitOutcome exit(const ExitRequest &r) const
    {
        ManualClock clock;
        auto *client = game::makeChainClient(rpcUrl(), &clock, 10s, nullptr);
        auto *run = new game::ExitRun(setup(client, &clock));
        std::optional<ExitOutcome> out;
        auto body = [&]() -> QCoro::Task<> {
            const auto q = co_await run->quote(r);
            if (!q) {
                ExitOutcome o;
                o.message = q.errorText();
                out = o;
                co_return;
            }
            out = co_await run->send(r, *q);
        };
        auto task = body();
        if (!pump(clock, [&] { return out.has_value(); }))
            qFatal("exit did not end");
        delete run;
        client->close();
        client->deleteLater();
        return *out;
    }

    QList<game::JournalRecord> stored() const
    {
        QList<game::JournalRecord> out;
        const auto text = kread(keyring, game::TxJournal::kKey);
        for (const auto &v : QJsonDocument::fromJson(text.value_or(QString()).toUtf8()).array())
            out.append(*game::JournalRecord::fromJson(v.toObject()));
        return out;
    }
};

} // namespace

Q_DECLARE_METATYPE(ExitWindow)

class ExitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        AppConfig cfg = *AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
        AppConfig::setCurrent(cfg);
    }
    void init() { clearFaults(); }
    void cleanup() { clearFaults(); }

    void journalStoredForms_data();
    void journalStoredForms();
    void windows_data();
    void windows();
    void refusalsNamedBeforeSigning_data();
    void refusalsNamedBeforeSigning();
    void stalledBasketRefundedAndCreditWithdrawn();
    void unansweredDrawVoidedInTwoSteps();
    void unusedHashRefundedAfterItsDelay();
    void lostSendAnswerFollowedToReceipt();
};

// Records of every kind survive their stored form; the first stored forms ("pago", "entrada")
// still load, and an unknown kind does not.
void ExitsTest::journalStoredForms_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<int>("kind");   // -1: not loaded
    QTest::newRow("pago") << "pago" << int(game::JournalRecord::Kind::Payment);
    QTest::newRow("entrada") << "entrada" << int(game::JournalRecord::Kind::Entry);
    QTest::newRow("retiro") << "retiro" << int(game::JournalRecord::Kind::Withdrawal);
    QTest::newRow("reembolsoHash") << "reembolsoHash" << int(game::JournalRecord::Kind::HashRefund);
    QTest::newRow("reembolsoCanasta") << "reembolsoCanasta" << int(game::JournalRecord::Kind::BasketRefund);
    QTest::newRow("cancelacion") << "cancelacion" << int(game::JournalRecord::Kind::Cancel);
    QTest::newRow("unknown") << "retiros" << -1;
}

void ExitsTest::journalStoredForms()
{
    QFETCH(QString, tipo);
    QFETCH(int, kind);
    const auto key = *wallet::PrivateKey::fromHex(wallet::createWalletData()->privateKey);
    chain::LegacyTransaction tx;
    tx.nonce = 3;
    tx.gasPrice = 1000000000;
    tx.gasLimit = 100000;
    tx.to = *chain::parseAddress(contractAddress());
    const QByteArray raw = *chain::signLegacyTransaction(tx, devchainChainId(), key);
    // Written as the first version of the journal wrote it (no kind of its own beyond these).
    const QJsonObject stored{{QStringLiteral("tipo"), tipo},
                             {QStringLiteral("chainId"), QString::number(devchainChainId())},
                             {QStringLiteral("nonce"), QStringLiteral("3")},
                             {QStringLiteral("txHash"), chain::toHex(chain::transactionHash(raw))},
                             {QStringLiteral("raw"), chain::toHex(raw)},
                             {QStringLiteral("desde"), key.address()},
                             {QStringLiteral("contrato"), contractAddress().toLower()},
                             {QStringLiteral("nido"), 2},
                             {QStringLiteral("canasta"), 7},
                             {QStringLiteral("hash"), QStringLiteral("0x") + QString(64, QLatin1Char('a'))},
                             {QStringLiteral("bloqueInicial"), QStringLiteral("12")},
                             {QStringLiteral("hora"), QStringLiteral("1700000000000")}};
    const auto r = game::JournalRecord::fromJson(stored);
    if (kind < 0) {
        QVERIFY(!r);
        return;
    }
    QVERIFY(r);
    QCOMPARE(int(r->kind), kind);
    QCOMPARE(r->canasta, 7);
    QCOMPARE(r->toJson(), stored);
}

void ExitsTest::windows_data()
{
    QTest::addColumn<ExitWindow>("got");
    QTest::addColumn<ExitWindow>("expected");
    using S = ExitWindow::State;
    const quint64 t = 1'700'000'000;
    // Hash: unknown, spent, one second early, on the dot.
    QTest::newRow("hash unknown to the contract") << game::hashRefundWindow(0, false, kWeek, t) << ExitWindow{};
    QTest::newRow("hash already spent") << game::hashRefundWindow(t, true, kWeek, t + 2 * kWeek) << ExitWindow{};
    QTest::newRow("hash a second early") << game::hashRefundWindow(t, false, kWeek, t + kWeek - 1) << ExitWindow{S::Waiting, t + kWeek};
    QTest::newRow("hash on the dot") << game::hashRefundWindow(t, false, kWeek, t + kWeek) << ExitWindow{S::Open, t + kWeek};
    // Basket: below ten counts from the first entry, ten from the draw's request.
    QTest::newRow("basket not ours") << game::basketRefundWindow(false, 3, t, 0, kWeek, 86400, t + 2 * kWeek) << ExitWindow{};
    QTest::newRow("basket below ten, early") << game::basketRefundWindow(true, 3, t, 0, kWeek, 86400, t + kWeek - 1)
                                             << ExitWindow{S::Waiting, t + kWeek};
    QTest::newRow("basket below ten, due") << game::basketRefundWindow(true, 9, t, 0, kWeek, 86400, t + kWeek)
                                           << ExitWindow{S::Open, t + kWeek};
    QTest::newRow("full basket counts from its request")
        << game::basketRefundWindow(true, 10, t, t + 100, kWeek, 86400, t + 86400 + 99) << ExitWindow{S::Waiting, t + 86500};
    QTest::newRow("full basket, draw unanswered a day")
        << game::basketRefundWindow(true, 10, t, t + 100, kWeek, 86400, t + 86500) << ExitWindow{S::Open, t + 86500};
}

void ExitsTest::windows()
{
    QFETCH(ExitWindow, got);
    QFETCH(ExitWindow, expected);
    QCOMPARE(int(got.state), int(expected.state));
    QCOMPARE(got.opensAt, expected.opensAt);
}

// Each refusal comes back as its message from the estimate: nothing signed, nothing journaled,
// no nonce used.
void ExitsTest::refusalsNamedBeforeSigning_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing to withdraw") << "withdraw" << "No tienes pagos pendientes de retirar.";
    QTest::newRow("hash before its delay") << "hash" << "Todavía no se cumple el plazo";
    QTest::newRow("hash of another wallet") << "foreignHash" << "no fue pagado por tu billetera";
    QTest::newRow("basket before its delay") << "basket" << "Todavía no se cumple el plazo";
    QTest::newRow("basket with no open round") << "emptyBasket" << "no tiene una ronda abierta";
}

void ExitsTest::refusalsNamedBeforeSigning()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    Player p;
    ExitRequest r = ExitRequest::withdrawal(p.w.publicAddress);
    if (situation == QLatin1String("hash")) {
        r = ExitRequest::hashRefund(pay(p.w, p.keyring, 1), 1);
    } else if (situation == QLatin1String("foreignHash")) {
        Player other;
        r = ExitRequest::hashRefund(pay(other.w, other.keyring, 1), 1);
    } else if (situation == QLatin1String("basket")) {
        const int c = freshBasket(2);
        QVERIFY(enterDirectly(p.w, pay(p.w, p.keyring, 2), 2, c));
        r = ExitRequest::basketRefund(2, c);
    } else if (situation == QLatin1String("emptyBasket")) {
        // Anyone may void a stalled round; a basket with none open has nothing to void.
        const int c = freshBasket(2);
        warp(kWeek + 60);
        r = ExitRequest::basketRefund(2, c);
    }
    const u256 nonce = minedNonce(p.w.publicAddress);
    const auto q = p.quote(r);
    QVERIFY(!q);
    QVERIFY2(q.errorText().contains(message), qPrintable(q.errorText()));
    const ExitOutcome out = p.exit(r);
    QCOMPARE(out.kind, ExitOutcome::Kind::NotSent);
    QVERIFY(out.txHash.isEmpty());
    QCOMPARE(minedNonce(p.w.publicAddress), nonce);
    QVERIFY(p.stored().isEmpty());
}

// A full basket whose draw goes unanswered for a day: the first refund only asks for the void and
// says so; before its 100 blocks a second one is refused; after them it refunds, crediting each
// entry.
void ExitsTest::unansweredDrawVoidedInTwoSteps()
{
    Player p;
    const u256 price = nestPrice(1);
    const int c = freshBasket(1);
    fill(1, c, 9);
    QVERIFY(enterDirectly(p.w, pay(p.w, p.keyring, 1), 1, c));   // the tenth: the draw is asked for
    warp(86400 + 60);

    const ExitOutcome first = p.exit(ExitRequest::basketRefund(1, c));
    QCOMPARE(first.kind, ExitOutcome::Kind::Done);
    QCOMPARE(first.message, game::voidRequestedText());
    QCOMPARE(pendiente(p.w.publicAddress), u256(0));
    const auto early = p.quote(ExitRequest::basketRefund(1, c));
    QVERIFY(!early);
    QVERIFY2(early.errorText().contains(QStringLiteral("Todavía no se cumple el plazo")), qPrintable(early.errorText()));

    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x64")});
    const ExitOutcome second = p.exit(ExitRequest::basketRefund(1, c));
    QCOMPARE(second.kind, ExitOutcome::Kind::Done);
    QCOMPARE(second.message, game::exitDoneText(game::ExitKind::BasketRefund));
    QCOMPARE(pendiente(p.w.publicAddress), price);
    QVERIFY(p.stored().isEmpty());
}

// Two players in a basket that stays below ten for a week. When one of them refunds the basket,
// both entries are credited (the refusing wallet's too: no wallet is called); once it accepts
// coin again it withdraws the credit to its own address.
void ExitsTest::stalledBasketRefundedAndCreditWithdrawn()
{
    Player refuser, caller;
    const u256 price = nestPrice(3);
    const int c = freshBasket(3);
    QVERIFY(enterDirectly(refuser.w, pay(refuser.w, refuser.keyring, 3), 3, c));
    QVERIFY(enterDirectly(caller.w, pay(caller.w, caller.keyring, 3), 3, c));
    warp(kWeek + 60);

    // A loop without end: the payment's whole gas is burnt (the refund's worst case per player).
    anvil(QStringLiteral("anvil_setCode"), {refuser.w.publicAddress, QStringLiteral("0x5b600056")});
    const u256 callerBefore = balanceOf(caller.w.publicAddress);
    const ExitOutcome refund = caller.exit(ExitRequest::basketRefund(3, c));
    anvil(QStringLiteral("anvil_setCode"), {refuser.w.publicAddress, QStringLiteral("0x")});
    QCOMPARE(refund.kind, ExitOutcome::Kind::Done);
    QVERIFY(refund.receipt);
    const u256 refundGas = gasUsed(*refund.receipt);
    const u256 fee = refundGas * u256(1000000000);
    QCOMPARE(balanceOf(caller.w.publicAddress), callerBefore - fee);
    QCOMPARE(pendiente(caller.w.publicAddress), price);
    QCOMPARE(pendiente(refuser.w.publicAddress), price);
    QCOMPARE(view(QStringLiteral("jugadoresEnCanasta"), {AbiValue::number(3), AbiValue::number(c)}).first().toNumber(), u256(0));
    QVERIFY(caller.stored().isEmpty());
    // Ten such players stay under the ceiling: this refund's cost with one burning player, plus
    // nine more of them at that player's share (everything above the transaction's base).
    const u256 perPlayer = refundGas - 21000;
    qInfo("basket refund, one of two players burning its gas: %s gas", qPrintable(chain::toDecimal(refundGas)));
    QVERIFY2(game::exitGasLimit(refundGas + 9 * perPlayer) <= game::kMaxBasketRefundGas,
             qPrintable(chain::toDecimal(refundGas)));

    // The withdrawal: the credit to the wallet's own address.
    const u256 before = balanceOf(refuser.w.publicAddress);
    const u256 nonce = minedNonce(refuser.w.publicAddress);
    const ExitOutcome out = refuser.exit(ExitRequest::withdrawal(refuser.w.publicAddress));
    QCOMPARE(out.kind, ExitOutcome::Kind::Done);
    QVERIFY(out.message.contains(QStringLiteral("Retiro completado")));
    const u256 withdrawGas = gasUsed(*out.receipt);
    qInfo("withdrawal: %s gas", qPrintable(chain::toDecimal(withdrawGas)));
    QVERIFY2(sentGasLimit(out.txHash) >= withdrawGas * 6 / 5, qPrintable(chain::toDecimal(sentGasLimit(out.txHash))));
    QVERIFY2(game::exitGasLimit(withdrawGas) * 2 <= game::kMaxWithdrawalGas, qPrintable(chain::toDecimal(withdrawGas)));
    QCOMPARE(balanceOf(refuser.w.publicAddress), before + price - withdrawGas * u256(1000000000));
    QCOMPARE(pendiente(refuser.w.publicAddress), u256(0));
    QCOMPARE(minedNonce(refuser.w.publicAddress), nonce + 1);
    QVERIFY(refuser.stored().isEmpty());
    // Nothing left: a second one is refused before signing.
    const auto again = refuser.quote(ExitRequest::withdrawal(refuser.w.publicAddress));
    QVERIFY(!again);
    QCOMPARE(again.errorText(), QStringLiteral("No tienes pagos pendientes de retirar."));
}

void ExitsTest::unusedHashRefundedAfterItsDelay()
{
    Player p;
    const u256 price = nestPrice(2);
    const QString hash = pay(p.w, p.keyring, 2);
    warp(kWeek + 60);
    const u256 before = balanceOf(p.w.publicAddress);
    const ExitOutcome out = p.exit(ExitRequest::hashRefund(hash, 2));
    QCOMPARE(out.kind, ExitOutcome::Kind::Done);
    const u256 gas = gasUsed(*out.receipt);
    qInfo("hash refund: %s gas", qPrintable(chain::toDecimal(gas)));
    QVERIFY2(sentGasLimit(out.txHash) >= gas * 6 / 5, qPrintable(chain::toDecimal(sentGasLimit(out.txHash))));
    QVERIFY2(game::exitGasLimit(gas) * 2 <= game::kMaxHashRefundGas, qPrintable(chain::toDecimal(gas)));
    QCOMPARE(balanceOf(p.w.publicAddress), before + price - gas * u256(1000000000));
    const auto st = view(QStringLiteral("estadoHash"), {AbiValue::fixedBytes(*chain::fromHex(hash))});
    QVERIFY(st[1].toBool());
    QVERIFY(p.stored().isEmpty());
    // Spent: a second refund is refused by name.
    const auto again = p.quote(ExitRequest::hashRefund(hash, 2));
    QVERIFY(!again);
    QVERIFY(again.errorText().contains(QStringLiteral("ya fue usado o reembolsado")));
}

// The front loses the answer to the send (the transaction is mined all the same): the exit
// follows its own hash to the receipt, one transaction in all.
void ExitsTest::lostSendAnswerFollowedToReceipt()
{
    Player p;
    const QString hash = pay(p.w, p.keyring, 1);
    warp(kWeek + 60);
    const u256 nonce = minedNonce(p.w.publicAddress);
    fault(QJsonObject{{QStringLiteral("method"), QStringLiteral("eth_sendRawTransaction")},
                      {QStringLiteral("kind"), QStringLiteral("dropAnswer")},
                      {QStringLiteral("times"), 4}});
    const ExitOutcome out = p.exit(ExitRequest::hashRefund(hash, 1));
    QCOMPARE(out.kind, ExitOutcome::Kind::Done);
    QCOMPARE(out.receipt->transactionHash.toLower(), out.txHash);
    QCOMPARE(minedNonce(p.w.publicAddress), nonce + 1);
    QVERIFY(p.stored().isEmpty());
}

QTEST_MAIN(ExitsTest)
#include "exits_test.moc"

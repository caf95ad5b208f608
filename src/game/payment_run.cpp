#include "game/payment_run.h"

#include "game/coordinator_check.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/payment_hash.h"
#include "chain/transaction.h"
#include "game/await.h"
#include "rpc/classify.h"
#include "wallet/keys.h"

#include <QDebug>
#include <algorithm>

namespace zumbelo::game {

using chain::AbiValue;
using chain::u256;

namespace {

const QString kHashGenerado = QStringLiteral("HashGenerado");

// The payment's hash: the HashGenerado of this wallet and nest emitted by this payment's own
// transaction. Logs of the wallet seen before the transaction hash is known wait for it.
struct HashShot {
    struct Seen {
        int nido;
        QString hash;
        QString txHash;
    };
    int nido = 0;
    QString ourTx;
    QList<Seen> seen;
    std::optional<QString> value;
    std::function<void(std::optional<QString>)> waiter;

    void offer(Seen s)
    {
        for (const Seen &o : std::as_const(seen)) {
            if (o.hash == s.hash && o.txHash == s.txHash)
                return;
        }
        seen.append(std::move(s));
        tryComplete();
    }
    void setTransaction(const QString &tx)
    {
        ourTx = tx.toLower();
        tryComplete();
    }
    // The endpoint refused the log filter: no event will come, the receipt's own logs will
    // tell the hash. A wait under way ends at once.
    bool noEvents = false;
    void eventsRefused()
    {
        noEvents = true;
        if (auto w = std::move(waiter)) {
            waiter = nullptr;
            w(std::nullopt);
        }
    }
    void tryComplete()
    {
        if (value || ourTx.isEmpty())
            return;   // the first matching log wins
        for (const Seen &s : std::as_const(seen)) {
            if (s.nido == nido && s.txHash == ourTx) {
                value = s.hash;
                if (auto w = std::move(waiter)) {
                    waiter = nullptr;
                    w(value);
                }
                return;
            }
        }
    }
};

PaymentOutcome failed(const QString &text, bool sendingStage)
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Failed;
    o.error = text;
    o.rule = rpc::classifyPaymentFailure(text, sendingStage);
    o.message = paymentRuleMessage(o.rule);
    return o;
}

PaymentOutcome unclassified(const QString &text)
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Failed;
    o.error = text;
    o.message = text;
    return o;
}

PaymentOutcome cancelled()
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Cancelled;
    return o;
}

// The first value of a view's result as a number.
Result<u256> firstNumber(const Result<QList<AbiValue>> &r, const QString &what)
{
    if (!r)
        return r.error();
    if (r->isEmpty() || r->first().kind() != AbiValue::Kind::Number)
        return makeError(QStringLiteral("Respuesta inesperada de %1").arg(what));
    return r->first().toNumber();
}

} // namespace

QString paymentRuleMessage(int rule)
{
    switch (rule) {
    case 2:
        return QStringLiteral("⛽ BNB insuficiente para completar la transacción. Necesitas cubrir el pago de entrada y el gas.");
    case 3:
        return QStringLiteral("⚠️ No se pudo consultar la blockchain. El RPC seleccionado rechazó la consulta por exceder su "
                              "límite. Cambia de RPC e inténtalo nuevamente.");
    case 4:
        return QStringLiteral("⚠️ Verifica que hayas colocado el RPC de forma correcta.");
    case 5:
        return QStringLiteral("La transacción fue enviada, pero todavía no pudo confirmarse en la aplicación.\n\n⚠️ No "
                              "vuelvas a pagar por ahora. Espera unos momentos y revisa nuevamente.");
    default:   // 1 and 6
        return QStringLiteral("⚠️ No se pudo completar el pago. Verifica que tengas suficiente BNB para cubrir el monto de "
                              "entrada y el gas de la transacción. Si tienes fondos suficientes, intenta nuevamente o "
                              "cambia de RPC.");
    }
}

u256 paymentGasLimit(const u256 &estimate)
{
    const u256 limit = estimate * 11 / 10;
    return limit < kMinPaymentGas ? kMinPaymentGas : limit;
}

PaymentRun::PaymentRun(PaymentSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    if (!m_s.clock)
        m_s.clock = &Clock::system();
}

PaymentRun::~PaymentRun()
{
    if (m_sub)
        m_sub->cancel();
}

QCoro::Task<PaymentOutcome> PaymentRun::run(int nido)
{
    const Lifetime::Token alive = m_s.alive;
    auto outcome = co_await pay(nido);
    // The subscription ends with the run, whichever way it ended (a closed screen has closed
    // the client, which ends it too).
    if (alive && m_sub) {
        m_sub->cancel();
        m_sub.reset();
    }
    co_return outcome;
}

QList<std::pair<int, QString>> walletHashes(const rpc::Contract &contract, const QList<rpc::Log> &logs,
                                            const QString &publicAddress)
{
    QList<std::pair<int, QString>> out;
    for (const rpc::Log &log : logs) {
        if (log.address.toLower() != contract.address().toLower() || !log.blockNumber)
            continue;
        const auto values = contract.decodeEvent(kHashGenerado, log);   // checks the signature topic
        if (!values || values->size() < 3)
            continue;
        const AbiValue &payer = values->at(0), &nest = values->at(1), &hash = values->at(2);
        if (payer.kind() != AbiValue::Kind::Address || nest.kind() != AbiValue::Kind::Number
            || hash.kind() != AbiValue::Kind::FixedBytes || hash.toBytes().size() != 32)
            continue;
        if (chain::toHex(payer.toBytes()).toLower() != publicAddress.toLower() || nest.toNumber() < 1
            || nest.toNumber() > 3)
            continue;
        out.append({static_cast<int>(nest.toNumber()), chain::toHex(hash.toBytes()).toLower()});
    }
    return out;
}

namespace {

// Puts `hash` into the ledger for `nido` unless it is there, and writes the ledger. When the
// write fails the hash stays in memory (written again by the next save) and false comes back.
QCoro::Task<bool> keepHash(std::shared_ptr<HashLedger> ledger, int nido, QString hash)
{
    QStringList hashes = ledger->hashes(nido);
    for (const QString &h : std::as_const(hashes)) {
        if (h.trimmed().toLower() == hash)
            co_return (co_await ledger->save()).ok();
    }
    if ((co_await ledger->append(nido, hash)).ok())
        co_return true;
    hashes.append(hash);
    ledger->replace(nido, hashes);
    qWarning().noquote() << QStringLiteral("No se pudo guardar el Hash de pago %1 del nido %2; se guardará en el "
                                           "próximo intento")
                                .arg(hash)
                                .arg(nido);
    co_return false;
}

} // namespace

QCoro::Task<PaymentOutcome> PaymentRun::pay(int nido)
{
    const Lifetime::Token alive = m_s.alive;
    QPointer<rpc::RpcClient> client = m_s.client;
    const QString address = m_s.publicAddress.toLower();
    auto ledger = m_s.ledger;
    auto journal = m_s.journal ? m_s.journal : TxJournal::shared(m_s.keyring);

    // 1. The wallet (its key is read only when signing).
    if (address.isEmpty())
        co_return unclassified(QStringLiteral("Billetera no inicializada"));
    if (!m_s.confirmedPrice)
        co_return failed(QStringLiteral("Pago sin precio confirmado"), false);
    if (!client)
        co_return failed(QStringLiteral("Sin cliente RPC"), false);
    auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi)
        co_return failed(abi.errorText(), false);
    rpc::Contract contract(std::move(*abi), m_s.contractAddress, client);

    // 2. The price, as the contract has it now.
    const auto price = firstNumber(co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract.callView(QStringLiteral("precioNido"), {AbiValue::number(nido)}, done);
    }), QStringLiteral("precioNido"));
    if (!alive)
        co_return cancelled();
    if (!price)
        co_return failed(price.errorText(), false);
    if (*m_s.confirmedPrice != *price) {
        PaymentOutcome o;
        o.kind = PaymentOutcome::Kind::PriceChanged;
        o.price = *price;
        co_return o;
    }

    // The contract's randomness comes from the coordinator this app was built for.
    const CoordinatorCheck coordinator = co_await checkCoordinator(contract, m_s.expectedCoordinator, this);
    if (!alive || coordinator.kind == CoordinatorCheck::Kind::Cancelled)
        co_return cancelled();
    if (coordinator.kind == CoordinatorCheck::Kind::Different)
        co_return unclassified(coordinator.message);
    if (coordinator.kind == CoordinatorCheck::Kind::Unread)
        co_return failed(coordinator.message, false);

    // 3. The balance covers the price (the gas is not part of this test).
    const auto balance = co_await callback<Result<u256>>(client, [&](auto done) { client->getBalance(address, done); });
    if (!alive)
        co_return cancelled();
    if (!balance)
        co_return failed(balance.errorText(), false);
    if (*balance < *price)
        co_return failed(QStringLiteral("Saldo menor que el precio del nido"), false);

    // 4. The wallet's nonce in the contract.
    const auto addressBytes = chain::parseAddress(address);
    if (!addressBytes)
        co_return failed(addressBytes.errorText(), false);
    const auto nonce = firstNumber(co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract.callView(QStringLiteral("obtenerNonce"), {AbiValue::address(*addressBytes)}, done);
    }), QStringLiteral("obtenerNonce"));
    if (!alive)
        co_return cancelled();
    if (!nonce)
        co_return failed(nonce.errorText(), false);

    // 5. A fresh request hash.
    const QString requestHash = chain::generarHashPagoSeguro(address, u256(nido), *price, *nonce);
    const auto request = chain::hexToBytes(requestHash);
    if (!request)
        co_return failed(request.errorText(), false);

    // 6-7. The HashGenerado subscription; every log of this wallet is kept, and the one of this
    // payment's transaction ends the hash wait.
    if (auto topic = contract.eventTopic(kHashGenerado); !topic)
        co_return failed(topic.errorText(), false);
    auto shot = std::make_shared<HashShot>();
    shot->nido = nido;
    {
        auto matcherContract = std::make_shared<rpc::Contract>(contract);
        auto sub = std::make_shared<std::weak_ptr<rpc::LogSubscription>>();
        m_sub = contract.subscribeEvent(
            kHashGenerado,
            [shot, matcherContract, address](const rpc::Log &log) {
                for (const auto &[n, h] : walletHashes(*matcherContract, {log}, address))
                    shot->offer({n, h, log.transactionHash.toLower()});
            },
            // Many public endpoints refuse log filters: once the subscription has ended, the
            // hash comes from the receipt instead of a wait for an event that cannot come.
            [shot, sub](const Error &) {
                if (const auto s = sub->lock(); !s || !s->isActive())
                    shot->eventsRefused();
            });
        *sub = m_sub;
    }

    // 8.
    if (!co_await sleep(*m_s.clock, m_s.settle, this) || !alive)
        co_return cancelled();

    // 9. The sending stage: fees within their ceilings, then the journaled send.
    u256 gasPrice;
    if (m_s.confirmedGasPrice) {
        gasPrice = *m_s.confirmedGasPrice;
    } else {
        const auto asked = co_await callback<Result<u256>>(client, [&](auto done) { client->gasPrice(done); });
        if (!alive)
            co_return cancelled();
        if (!asked)
            co_return failed(asked.errorText(), true);
        gasPrice = *asked;
    }
    if (auto ok = checkGasPrice(m_s.fees, gasPrice); !ok)
        co_return unclassified(ok.errorText());
    const auto data = contract.encode(QStringLiteral("pagarEntrada"),
                                      {AbiValue::number(nido), AbiValue::fixedBytes(*request), AbiValue::number(*nonce)});
    if (!data)
        co_return failed(data.errorText(), true);
    rpc::CallRequest estimateReq;
    estimateReq.from = address;
    estimateReq.to = m_s.contractAddress;
    estimateReq.data = *data;
    estimateReq.value = *price;
    const auto estimate =
        co_await callback<Result<u256>>(client, [&](auto done) { client->estimateGas(estimateReq, done); });
    if (!alive)
        co_return cancelled();
    if (!estimate)
        co_return failed(estimate.errorText(), true);
    const u256 gasLimit = paymentGasLimit(*estimate);
    const auto fee = checkedFee(m_s.fees, FeeFlow::Payment, gasLimit, gasPrice);
    if (!fee)
        co_return unclassified(fee.errorText());
    if (!chain::addChecked(*fee, *price))
        co_return unclassified(feeOverflowText());
    const auto to = chain::parseAddress(m_s.contractAddress);
    if (!to)
        co_return failed(to.errorText(), true);

    SendRequest send;
    send.kind = JournalRecord::Kind::Payment;
    send.nido = nido;
    send.hash = requestHash;
    send.from = address;
    send.contract = m_s.contractAddress;
    send.chainId = m_s.chainId;
    send.keyring = m_s.keyring;
    send.tx.gasPrice = gasPrice;
    send.tx.gasLimit = gasLimit;
    send.tx.to = *to;
    send.tx.value = *price;
    send.tx.data = *data;
    const SendOutcome sent = co_await journaledSend(client, journal, send, this);
    if (!alive)
        co_return cancelled();
    switch (sent.kind) {
    case SendOutcome::Kind::Cancelled:
        co_return cancelled();
    case SendOutcome::Kind::NotSent:
        if (sent.forPlayer || sent.error == QLatin1String("Billetera no inicializada"))
            co_return unclassified(sent.error);
        co_return failed(sent.error, true);
    case SendOutcome::Kind::Sent:
    case SendOutcome::Kind::Ambiguous:
        break;   // an ambiguous send is followed to its receipt like any other
    }
    const QString txHash = sent.txHash;
    shot->setTransaction(txHash);
    auto withTx = [&](PaymentOutcome o) {
        o.transactionHash = txHash;
        return o;
    };

    // 10. The payment hash from the event, at most hashWait after the sending returned.
    std::shared_ptr<Timer> hashTimer;
    std::optional<QString> hash = co_await CallbackAwaitable<std::optional<QString>>(
        this,
        [&](auto done) {
            if (shot->value)
                return done(shot->value);
            if (shot->noEvents || (m_sub && !m_sub->isActive()))
                return done(std::nullopt);
            shot->waiter = done;
            hashTimer = m_s.clock->singleShot(m_s.hashWait, this, [done] { done(std::nullopt); });
        },
        std::nullopt);
    if (!alive)
        co_return cancelled();
    if (hashTimer)
        hashTimer->cancel();
    shot->waiter = nullptr;

    // 11-12.
    if (m_sub) {
        m_sub->cancel();
        m_sub.reset();
    }
    if (!co_await sleep(*m_s.clock, m_s.afterUnsubscribe, this) || !alive)
        co_return cancelled();

    // 13. The receipt, polled until it reports the outcome or the wait gives up.
    const qint64 deadline = m_s.clock->monotonicMs() + m_s.receiptLimit.count();
    std::optional<rpc::Receipt> receipt;
    for (;;) {
        const ReceiptWait w = co_await waitForReceipt(client, txHash, *m_s.clock, deadline, m_s.receiptPoll, this);
        if (!alive || w.cancelled)
            co_return cancelled();
        if (w.receipt && !w.receipt->status) {
            // Mined, status not given: ask again until the wait ends.
            if (m_s.clock->monotonicMs() + m_s.receiptPoll.count() > deadline)
                break;
            if (!co_await sleep(*m_s.clock, m_s.receiptPoll, this) || !alive)
                co_return cancelled();
            continue;
        }
        receipt = w.receipt;
        break;
    }
    if (receipt && !*receipt->status) {
        co_await journal->remove(txHash);
        if (!alive)
            co_return cancelled();
        co_return withTx(failed(QStringLiteral("Transacción revertida"), false));
    }

    // The receipt's own logs are read always: they are this transaction's, whatever the
    // subscription delivered.
    QList<std::pair<int, QString>> fromReceipt;
    auto readReceiptLogs = [&](const rpc::Receipt &r) {
        if (const auto logs = rpc::readLogs(r.raw.value(QStringLiteral("logs"))))
            fromReceipt = walletHashes(contract, *logs, address);
        for (const auto &[n, h] : std::as_const(fromReceipt)) {
            if (n == nido) {
                hash = h;
                break;
            }
        }
    };
    if (receipt)
        readReceiptLogs(*receipt);
    if (!receipt && !hash) {
        // Neither mined nor seen: dead only when its nonce went to another transaction.
        Resolution res;
        if (const auto mine = journal->find(txHash))
            res = co_await resolveRecord(client, *mine, this);
        if (!alive)
            co_return cancelled();
        if (res.kind == Resolution::Kind::Dead || res.kind == Resolution::Kind::Reverted) {
            co_await journal->remove(txHash);
            if (!alive)
                co_return cancelled();
            co_return withTx(failed(QStringLiteral("Transacción sin confirmar y reemplazada"), false));
        }
        if (res.kind != Resolution::Kind::Mined) {
            PaymentOutcome o = withTx(failed(QStringLiteral("TimeoutException: no llegó el Hash del pago"), false));
            o.kind = PaymentOutcome::Kind::Pending;
            co_return o;
        }
        receipt = res.receipt;
        readReceiptLogs(*receipt);
    }
    if (!hash) {
        // Mined, successful, and no hash of ours in it: nothing to store, nothing to wait for.
        co_await journal->remove(txHash);
        if (!alive)
            co_return cancelled();
        co_return withTx(failed(QStringLiteral("TimeoutException: no llegó el Hash del pago"), false));
    }

    // 14. Into the ledger: this payment's hash, then any other hash of this wallet seen on the
    // way. A hash from a log whose receipt did not come is stored as well: logs exist only in
    // mined blocks. When the write fails the hash stays in memory and the journal keeps the
    // record, so the next look at the journal writes it again.
    bool stored = co_await keepHash(ledger, nido, *hash);
    if (!alive)
        co_return cancelled();
    QList<std::pair<int, QString>> others = fromReceipt;
    for (const auto &s : std::as_const(shot->seen))
        others.append({s.nido, s.hash});
    for (const auto &[n, h] : std::as_const(others)) {
        if (h == *hash)
            continue;
        const bool ok = co_await keepHash(ledger, n, h);
        if (!alive)
            co_return cancelled();
        stored = stored && ok;
    }
    if (stored) {
        co_await journal->remove(txHash);
        if (!alive)
            co_return cancelled();
    }
    PaymentOutcome o;
    o.kind = receipt ? PaymentOutcome::Kind::Paid : PaymentOutcome::Kind::PaidUnconfirmed;
    o.hash = *hash;
    o.price = *price;
    o.transactionHash = txHash;
    o.stored = stored;
    co_return o;
}

QCoro::Task<PaymentRecovery> recoverPayments(PaymentSetup setup, int nido, QObject *guard)
{
    QPointer<QObject> g(guard);
    PaymentRecovery out;
    QPointer<rpc::RpcClient> client = setup.client;
    auto journal = setup.journal ? setup.journal : TxJournal::shared(setup.keyring);
    auto ledger = setup.ledger;
    const QString address = setup.publicAddress.toLower();
    if (auto loaded = co_await journal->load(); !loaded) {
        out.error = loaded.errorText();
        co_return out;
    }
    if (!g)
        co_return out;
    auto abi = chain::Abi::fromJson(setup.abiJson);
    if (!abi || !client || address.isEmpty()) {
        out.error = abi ? QStringLiteral("Sin cliente RPC") : abi.errorText();
        co_return out;
    }
    rpc::Contract contract(std::move(*abi), setup.contractAddress, client);
    QList<JournalRecord> records;
    for (const auto &r : journal->records()) {
        if (r.kind == JournalRecord::Kind::Payment && (nido == 0 || r.nido == nido) && r.from == address
            && r.chainId == setup.chainId)
            records.append(r);
    }
    for (const JournalRecord &r : std::as_const(records)) {
        const Resolution res = co_await resolveRecord(client, r, guard);
        if (!g)
            co_return out;
        switch (res.kind) {
        case Resolution::Kind::Mined: {
            QList<std::pair<int, QString>> hashes;
            if (const auto logs = rpc::readLogs(res.receipt->raw.value(QStringLiteral("logs"))))
                hashes = walletHashes(contract, *logs, address);
            bool stored = true;
            for (const auto &[n, h] : std::as_const(hashes)) {
                const bool ok = co_await keepHash(ledger, n, h);
                if (!g)
                    co_return out;
                stored = stored && ok;
                out.recovered.append(h);
            }
            if (stored)
                co_await journal->remove(r.txHash);
            else
                out.error = QStringLiteral("No se pudo guardar el Hash recuperado");
            break;
        }
        case Resolution::Kind::Reverted:
        case Resolution::Kind::Dead:
            co_await journal->remove(r.txHash);
            break;
        case Resolution::Kind::Pending:
            ++out.pending;
            break;
        case Resolution::Kind::Unknown:
            ++out.pending;
            out.error = res.error;
            break;
        }
        if (!g)
            co_return out;
    }
    co_return out;
}

} // namespace zumbelo::game

#include "game/payment_run.h"

#include "game/contract_records.h"
#include "game/coordinator_check.h"
#include "game/records_read.h"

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

PaymentRun::~PaymentRun() = default;

QCoro::Task<PaymentOutcome> PaymentRun::run(int nido) { return pay(nido); }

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

    // 5. A fresh request hash, and the payment hash the contract will make of it: known before
    // anything is sent, and kept in the journal's record.
    const QString requestHash = chain::generarHashPagoSeguro(address, u256(nido), *price, *nonce);
    const auto request = chain::hexToBytes(requestHash);
    if (!request)
        co_return failed(request.errorText(), false);
    const auto expected = chain::paymentHash(m_s.contractAddress, m_s.chainId, address, u256(nido), requestHash, *nonce);
    if (!expected)
        co_return failed(expected.errorText(), false);

    // 6. The sending stage: fees within their ceilings, then the journaled send.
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
    send.hashPago = *expected;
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
    auto withTx = [&](PaymentOutcome o) {
        o.transactionHash = txHash;
        return o;
    };
    const auto record = journal->find(txHash);
    if (!record)
        co_return withTx(failed(QStringLiteral("La transacción enviada no está en el registro"), false));

    // 7. The receipt, polled until it reports the outcome or the wait gives up.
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

    // 8. The contract says whose the hash is. A mined receipt on one node may be ahead of the
    // node that answers the call: the question is asked again, a few polls apart, before the
    // payment is left to the journal.
    PaymentSettlement settled;
    for (int attempt = 0;; ++attempt) {
        settled = co_await settlePayment(client, journal, ledger, *record, this);
        if (!alive)
            co_return cancelled();
        const bool lagging = receipt && settled.kind == PaymentSettlement::Kind::Pending;
        if (!lagging || attempt >= 3)
            break;
        if (!co_await sleep(*m_s.clock, m_s.receiptPoll, this) || !alive)
            co_return cancelled();
    }
    switch (settled.kind) {
    case PaymentSettlement::Kind::Stored:
    case PaymentSettlement::Kind::Spent: {
        PaymentOutcome o;
        o.kind = PaymentOutcome::Kind::Paid;
        o.hash = settled.hash;
        o.price = *price;
        o.transactionHash = txHash;
        o.stored = settled.stored;
        co_return o;
    }
    case PaymentSettlement::Kind::Reverted:
        co_return withTx(failed(QStringLiteral("Transacción revertida"), false));
    case PaymentSettlement::Kind::Dead:
        co_return withTx(failed(QStringLiteral("Transacción sin confirmar y reemplazada"), false));
    case PaymentSettlement::Kind::Pending:
    case PaymentSettlement::Kind::Unknown:
        break;
    }
    PaymentOutcome o = withTx(failed(QStringLiteral("TimeoutException: el contrato aún no registra el pago"), false));
    o.kind = PaymentOutcome::Kind::Pending;
    co_return o;
}

std::optional<PaymentCall> paymentCallOf(const JournalRecord &record)
{
    if (record.kind != JournalRecord::Kind::Payment)
        return std::nullopt;
    const auto decoded = chain::decodeLegacyTransaction(record.raw);
    if (!decoded)
        return std::nullopt;
    // pagarEntrada(uint256 nido, bytes32 hashSolicitud, uint256 nonce): selector and three words.
    const QByteArray &data = decoded->tx.data;
    if (data.size() != 4 + 3 * 32)
        return std::nullopt;
    const u256 nido = chain::fromBigEndian(QByteArrayView(data).sliced(4, 32));
    if (nido < 1 || nido > 3)
        return std::nullopt;
    PaymentCall call;
    call.nido = int(nido);
    call.request = chain::toHex(QByteArrayView(data).sliced(36, 32));
    call.gameNonce = chain::fromBigEndian(QByteArrayView(data).sliced(68, 32));
    // The signed bytes decide: a stored hash that disagrees with them is not trusted.
    const auto hash = chain::paymentHash(record.contract, record.chainId, record.from, nido, call.request, call.gameNonce);
    if (!hash)
        return std::nullopt;
    call.hash = *hash;
    return call;
}

QCoro::Task<PaymentSettlement> settlePayment(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                             std::shared_ptr<HashLedger> ledger, JournalRecord record, QObject *guard)
{
    QPointer<QObject> g(guard);
    PaymentSettlement out;
    const auto call = paymentCallOf(record);
    if (!call) {
        out.kind = PaymentSettlement::Kind::Unknown;
        out.error = QStringLiteral("Registro de pago ilegible");
        co_return out;
    }
    out.hash = call->hash;
    out.nido = call->nido;

    // The wallet's payment at this game nonce, as the contract keeps it.
    auto ask = [&]() -> QCoro::Task<Result<std::optional<records::PagoRegistrado>>> {
        const auto page =
            co_await records::leerPagosDe(client, record.contract, record.from, quint64(call->gameNonce), 1, client);
        if (!page)
            co_return page.error();
        if (page->items.isEmpty())
            co_return std::optional<records::PagoRegistrado>();   // that nonce is not used yet
        co_return std::optional<records::PagoRegistrado>(page->items.first());
    };
    auto finish = [&](const records::PagoRegistrado &pago) -> QCoro::Task<PaymentSettlement> {
        PaymentSettlement done = out;
        if (pago.hashPago != call->hash) {
            // The nonce went to another payment of this wallet: this one can never be taken.
            co_await journal->remove(record.txHash);
            done.kind = PaymentSettlement::Kind::Dead;
            co_return done;
        }
        if (pago.estado != 0 || pago.nido != call->nido) {
            // Already used or refunded (on another machine, say): nothing to keep.
            co_await journal->remove(record.txHash);
            done.kind = PaymentSettlement::Kind::Spent;
            co_return done;
        }
        done.stored = co_await keepHash(ledger, call->nido, call->hash);
        if (!g)
            co_return done;
        // The record stays until the hash is stored.
        if (done.stored)
            co_await journal->remove(record.txHash);
        done.kind = PaymentSettlement::Kind::Stored;
        co_return done;
    };

    if (!client) {
        out.kind = PaymentSettlement::Kind::Unknown;
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    const auto first = co_await ask();
    if (!g)
        co_return out;
    if (!first) {
        out.kind = PaymentSettlement::Kind::Unknown;
        out.error = first.errorText();
        co_return out;
    }
    if (*first)
        co_return co_await finish(**first);

    // The contract has no payment at that nonce yet: the transaction decides. A missing receipt
    // alone never ends it; a reverted one, or a nonce the chain gave to another transaction while
    // the contract still has nothing, does.
    const Resolution res = co_await resolveRecord(client, record, guard);
    if (!g)
        co_return out;
    switch (res.kind) {
    case Resolution::Kind::Reverted:
        co_await journal->remove(record.txHash);
        out.kind = PaymentSettlement::Kind::Reverted;
        co_return out;
    case Resolution::Kind::Dead: {
        // Asked again: the transaction may have been mined between the two questions.
        const auto again = co_await ask();
        if (!g)
            co_return out;
        if (!again) {
            out.kind = PaymentSettlement::Kind::Unknown;
            out.error = again.errorText();
            co_return out;
        }
        if (*again)
            co_return co_await finish(**again);
        co_await journal->remove(record.txHash);
        out.kind = PaymentSettlement::Kind::Dead;
        co_return out;
    }
    case Resolution::Kind::Mined:      // mined, and the contract's node has not seen it yet
    case Resolution::Kind::Pending:
        out.kind = PaymentSettlement::Kind::Pending;
        co_return out;
    case Resolution::Kind::Unknown:
        out.kind = PaymentSettlement::Kind::Unknown;
        out.error = res.error;
        co_return out;
    }
    co_return out;
}

QCoro::Task<PaymentRecovery> recoverPayments(PaymentSetup setup, int nido, QObject *guard)
{
    QPointer<QObject> g(guard);
    PaymentRecovery out;
    QPointer<rpc::RpcClient> client = setup.client;
    auto journal = setup.journal ? setup.journal : TxJournal::shared(setup.keyring);
    const QString address = setup.publicAddress.toLower();
    if (auto loaded = co_await journal->load(); !loaded) {
        out.error = loaded.errorText();
        co_return out;
    }
    if (!g)
        co_return out;
    if (!client || address.isEmpty()) {
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    // Records of this wallet for this contract on this chain only: others are left alone.
    QList<JournalRecord> open;
    for (const auto &r : journal->records()) {
        if (r.kind == JournalRecord::Kind::Payment && (nido == 0 || r.nido == nido) && r.from == address
            && r.chainId == setup.chainId && r.contract == setup.contractAddress.toLower())
            open.append(r);
    }
    for (const JournalRecord &r : std::as_const(open)) {
        const PaymentSettlement s = co_await settlePayment(client, journal, setup.ledger, r, guard);
        if (!g)
            co_return out;
        switch (s.kind) {
        case PaymentSettlement::Kind::Stored:
            // A speed-up and the transaction it replaced share one payment hash.
            if (!out.recovered.contains(s.hash))
                out.recovered.append(s.hash);
            if (!s.stored)
                out.error = QStringLiteral("No se pudo guardar el Hash recuperado");
            break;
        case PaymentSettlement::Kind::Pending:
            ++out.pending;
            break;
        case PaymentSettlement::Kind::Unknown:
            ++out.pending;
            out.error = s.error;
            break;
        case PaymentSettlement::Kind::Spent:
        case PaymentSettlement::Kind::Reverted:
        case PaymentSettlement::Kind::Dead:
            break;
        }
    }
    co_return out;
}

} // namespace zumbelo::game

/*
 * Turns an exit request into a priced quote and then into a transaction followed to its receipt,
 * with Spanish texts for each way it can end. quote() encodes the call, checks the price, the
 * estimate and the balance, and keeps the chain's fee policy in m_s.fees, where send() reads it,
 * so quote() has to run first on the same run. send() encodes the request anew, hands signing and
 * journaling to journaledSend(), and resolves whatever the receipt wait leaves open. Both are
 * coroutines on a QObject that may be deleted while they wait, so they test a QPointer to it after
 * their awaits. The remaining functions are plain rules: which journal records stand for the same
 * exit, and from what chain time an exit is open.
 */
#include "game/exits.h"

#include "chain/abi.h"
#include "chain/amount.h"
#include "chain/hex.h"
#include "game/await.h"
#include "rpc/contract.h"

#include <QJsonArray>

#include <algorithm>

namespace zumbelo::game {

using chain::AbiValue;
using chain::u256;

// The kind send() writes into the journal and the one exitRecordBlocks() compares with both come
// from here, so a record is matched by the same mapping that made it.
JournalRecord::Kind journalKindOf(ExitKind kind)
{
    switch (kind) {
    case ExitKind::Withdrawal: return JournalRecord::Kind::Withdrawal;
    case ExitKind::HashRefund: return JournalRecord::Kind::HashRefund;
    case ExitKind::BasketRefund: return JournalRecord::Kind::BasketRefund;
    }
    return JournalRecord::Kind::Withdrawal;
}

// Selects whose ceiling checkedFee() applies. quote() and send() both go through it, so an exit is
// held to the same flow when it is priced and when it is sent.
FeeFlow feeFlowOf(ExitKind kind)
{
    switch (kind) {
    case ExitKind::Withdrawal: return FeeFlow::Withdrawal;
    case ExitKind::HashRefund: return FeeFlow::HashRefund;
    case ExitKind::BasketRefund: return FeeFlow::BasketRefund;
    }
    return FeeFlow::Withdrawal;
}

ExitRequest ExitRequest::withdrawal(const QString &destino)
{
    ExitRequest r;
    r.kind = ExitKind::Withdrawal;
    r.destino = destino.trimmed().toLower();
    return r;
}

// The nest is carried along for the journal record only: the encoded refund call takes nothing but
// the hash.
ExitRequest ExitRequest::hashRefund(const QString &hashPago, int nido)
{
    ExitRequest r;
    r.kind = ExitKind::HashRefund;
    r.hashPago = hashPago.trimmed().toLower();
    r.nido = nido;
    return r;
}

// Takes the numbers as given; encodeExit() is where a nest or basket below 1 is turned away.
ExitRequest ExitRequest::basketRefund(int nido, int canasta)
{
    ExitRequest r;
    r.kind = ExitKind::BasketRefund;
    r.nido = nido;
    r.canasta = canasta;
    return r;
}

QString exitRefusalText(const QString &errorText)
{
    // The text is lowered before the search, so the reasons in the table must be written in lower
    // case. They are matched anywhere in the text: "execution reverted: Plazo no cumplido" finds
    // "plazo no cumplido".
    const QString t = errorText.toLower();
    static const std::pair<const char *, const char *> reasons[] = {
        {"nada pendiente", "No tienes pagos pendientes de retirar."},
        {"pago rechazado", "⚠️ La dirección de destino rechazó el pago. El monto sigue pendiente a tu nombre."},
        {"plazo no cumplido", "⏳ Todavía no se cumple el plazo para este reembolso. Inténtalo cuando se cumpla."},
        {"no participa en la ronda", "⚠️ Esta canasta no tiene una ronda abierta que reembolsar: ya se sorteó o se reembolsó."},
        {"hash ya utilizado", "⚠️ Este Hash ya fue usado o reembolsado."},
        {"hash no pertenece al remitente", "⚠️ Este Hash no fue pagado por tu billetera."},
        {"llamada reentrante", "⚠️ El contrato rechazó la operación. Inténtalo nuevamente."},
    };
    for (const auto &[reason, text] : reasons) {
        if (t.contains(QString::fromUtf8(reason)))
            return QString::fromUtf8(text);
    }
    // Empty tells notSentText() that the contract named no known reason, and it goes on to its
    // general wording.
    return {};
}

// The division is an integer one: an estimate of 100000 gives 120000, and 21004 gives 21004 + 4200
// = 25204.
u256 exitGasLimit(const u256 &estimate) { return estimate + estimate / 5; }

QString exitDoneText(ExitKind kind)
{
    switch (kind) {
    case ExitKind::Withdrawal: return QStringLiteral("✅ Retiro completado: el monto ya está en tu billetera.");
    case ExitKind::HashRefund: return QStringLiteral("✅ Hash reembolsado: el precio del nido volvió a tu billetera.");
    // A basket refund only credits the entries, so its text sends the player on to a withdrawal.
    // send() replaces it when the receipt shows that just the void was asked for.
    case ExitKind::BasketRefund:
        return QStringLiteral("✅ Canasta reembolsada: la entrada de cada jugador de la ronda quedó acreditada en el "
                              "contrato. Retira la tuya con «Retirar».");
    }
    return {};
}

QString voidRequestedText()
{
    return QStringLiteral("⏳ Anulación del sorteo pedida: el contrato espera 100 bloques (menos de un minuto) por si "
                          "el número aleatorio llega todavía. Después vuelve a pulsar «Reembolsar canasta».");
}

QString exitRevertedText()
{
    return QStringLiteral("⚠️ La transacción fue revertida en el contrato. Se cobró el gas, pero no se movió ningún "
                          "monto.");
}

QString exitPendingText()
{
    return QStringLiteral("⏳ Tu transacción todavía se está confirmando en la red.\n\n⚠️ No la repitas: la app la "
                          "sigue por ti.");
}

QString exitConfirmationText(const ExitRequest &request, const QString &amountBnb, const QString &feeLine)
{
    QString what;
    switch (request.kind) {
    case ExitKind::Withdrawal:
        what = QStringLiteral("¿Retirar %1 BNB pendientes a tu billetera?").arg(amountBnb);
        break;
    case ExitKind::HashRefund:
        // The amount may be empty here, when the price of the hash is not known, and the question
        // then leaves it out. A withdrawal always prints it.
        what = amountBnb.isEmpty() ? QStringLiteral("¿Pedir el reembolso de este Hash no usado?")
                                   : QStringLiteral("¿Pedir el reembolso de este Hash no usado (%1 BNB)?").arg(amountBnb);
        break;
    case ExitKind::BasketRefund:
        // %1 is the basket and %2 the nest, so the two arg() calls must stay in this order.
        what = QStringLiteral("¿Reembolsar la Canasta %1 del Nido %2? La entrada de cada jugador de la ronda queda "
                              "acreditada en el contrato, y cada uno la retira con «Retirar». Si el sorteo quedó sin "
                              "respuesta, la primera vez solo se pide su anulación.")
                   .arg(request.canasta)
                   .arg(request.nido);
        break;
    }
    return what + QStringLiteral("\n\n") + feeLine;
}

namespace {

// Checks the request's own fields before encoding, so a malformed one fails without a network
// call. quote() and send() both call it, which gives the estimate and the signed transaction the
// same data for the same request.
Result<QByteArray> encodeExit(const rpc::Contract &contract, const ExitRequest &r)
{
    switch (r.kind) {
    case ExitKind::Withdrawal: {
        const auto to = chain::parseAddress(r.destino);
        if (!to)
            return makeError(QStringLiteral("Dirección de destino inválida"));
        return contract.encode(QStringLiteral("retirarPendiente"), {AbiValue::address(*to)});
    }
    case ExitKind::HashRefund: {
        const auto h = chain::fromHex(r.hashPago);
        // The contract argument is a fixed 32-byte value, that is 64 hex digits; a shorter or
        // longer hash is refused rather than padded or cut.
        if (!h || h->size() != 32)
            return makeError(QStringLiteral("⚠️ Hash inválido. Debes introducir un HashPago válido de 32 bytes."));
        return contract.encode(QStringLiteral("reembolsarHash"), {AbiValue::fixedBytes(*h)});
    }
    case ExitKind::BasketRefund:
        if (r.nido < 1 || r.canasta < 1)
            return makeError(QStringLiteral("Canasta inválida"));
        return contract.encode(QStringLiteral("reembolsarCanasta"),
                               {AbiValue::number(r.nido), AbiValue::number(r.canasta)});
    }
    return makeError(QStringLiteral("Operación desconocida"));
}

// The player's text for an error before anything was sent.
QString notSentText(const QString &error)
{
    // The contract's reasons are looked for first, because a node's error wraps them in text of
    // its own.
    const QString refusal = exitRefusalText(error);
    if (!refusal.isEmpty())
        return refusal;
    // A text that opens with one of these signs is already a full message for the player, such as
    // the invalid hash one. Others, such as "Canasta inválida", are set into the sentence below.
    if (error.startsWith(QStringLiteral("⛽")) || error.startsWith(QStringLiteral("⚠️")))
        return error;
    return QStringLiteral("⚠️ No se pudo completar la operación: %1. No se cobró nada. Intenta nuevamente.").arg(error);
}

// Whether a basket refund's receipt only asked for its draw to be voided (AnulacionSolicitada).
bool receiptAsksForVoid(const QByteArray &abiJson, const rpc::Receipt &receipt)
{
    const auto abi = chain::Abi::fromJson(abiJson);
    if (!abi)
        return false;
    // Needs neither address nor client: the contract object serves only to work out the event's
    // topic from the interface.
    const rpc::Contract contract(*abi, QString(), nullptr);
    const auto topic = contract.eventTopic(QStringLiteral("AnulacionSolicitada"));
    const auto logs = rpc::readLogs(receipt.raw.value(QStringLiteral("logs")));
    // Anything unreadable counts as no void request, so the player then gets the ordinary refund
    // text.
    if (!topic || !logs)
        return false;
    // The first topic of a log identifies its event. A log may have no topics at all, hence the
    // test before first().
    return std::any_of(logs->cbegin(), logs->cend(), [&](const rpc::Log &l) {
        return !l.topics.isEmpty() && l.topics.first().toLower() == topic->toLower();
    });
}

} // namespace

ExitRun::ExitRun(ExitSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    if (!m_s.journal)
        m_s.journal = TxJournal::shared(m_s.keyring);
}

QCoro::Task<Result<ExitQuote>> ExitRun::quote(ExitRequest request)
{
    // The run can be deleted during any wait below. `self` and `client` live in the coroutine's
    // frame and turn null then, so they are tested before m_s is touched again.
    QPointer<ExitRun> self(this);
    const QPointer<rpc::RpcClient> client = m_s.client;
    if (!client || client->isClosed())
        co_return makeError(QStringLiteral("⚠️ No hay conexión con el RPC. Selecciona un RPC e intenta nuevamente."));
    const auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi)
        co_return makeError(notSentText(abi.errorText()));
    const rpc::Contract contract(*abi, m_s.contractAddress, nullptr);
    const auto data = encodeExit(contract, request);
    if (!data)
        co_return makeError(notSentText(data.errorText()));

    // The gas-price ceiling from what the chain charges (once per run: send() checks the quote
    // against the same), then the price.
    const FeePolicy fees = co_await chainFeePolicy(client, m_s.fees, this);
    if (!self || !client)
        co_return makeError(QStringLiteral("Operación cancelada"));
    // Written only after the test of `self`, since m_s belongs to the run. send() checks the quote
    // against this policy.
    m_s.fees = fees;
    const auto gasPrice = co_await callback<Result<u256>>(this, [&](auto done) { client->gasPrice(done); });
    if (!self || !client)
        co_return makeError(QStringLiteral("Operación cancelada"));
    if (!gasPrice)
        co_return makeError(notSentText(gasPrice.errorText()));
    // A price above the ceiling ends the quote here, before the node is asked for an estimate.
    if (auto ok = checkGasPrice(m_s.fees, *gasPrice); !ok)
        co_return makeError(ok.errorText());

    // Estimated as the wallet itself, because the contract's answer depends on the sender: a hash
    // paid by another wallet is refused.
    rpc::CallRequest est;
    est.from = m_s.walletAddress.toLower();
    est.to = contract.address();
    est.data = *data;
    const auto estimate = co_await callback<Result<u256>>(this, [&](auto done) { client->estimateGas(est, done); });
    if (!self || !client)
        co_return makeError(QStringLiteral("Operación cancelada"));
    // A call the contract would refuse fails in the estimate, and notSentText() turns its reason
    // into the player's message.
    if (!estimate)
        co_return makeError(notSentText(estimate.errorText()));

    const FeeFlow flow = feeFlowOf(request.kind);
    // The fee is taken on the raised limit, not on the estimate. With an estimate of 100000 and a
    // price of 1 gwei the limit is 120000 and the fee at most 0.00012 BNB.
    const u256 gasLimit = exitGasLimit(*estimate);
    const auto fee = checkedFee(m_s.fees, flow, gasLimit, *gasPrice);
    if (!fee)
        co_return makeError(fee.errorText());

    // The fee must be payable from the wallet's balance.
    const auto balance = co_await callback<Result<u256>>(this, [&](auto done) {
        client->getBalance(m_s.walletAddress.toLower(), done);
    });
    if (!self || !client)
        co_return makeError(QStringLiteral("Operación cancelada"));
    if (!balance)
        co_return makeError(notSentText(balance.errorText()));
    // A balance equal to the fee is enough: the transaction carries no value, so the fee is all
    // the wallet has to pay.
    if (*balance < *fee)
        co_return makeError(QStringLiteral("⛽ No tienes BNB suficiente para la comisión de red (hasta %1 BNB). No se "
                                           "envió nada.")
                                .arg(chain::formatBnb(chain::weiToBnb(*fee), 5)));

    ExitQuote q;
    q.gasPrice = *gasPrice;
    q.gasLimit = gasLimit;
    q.maxFeeWei = *fee;
    q.feeLine = maxFeeLine(*fee);
    co_return q;
}

QCoro::Task<ExitOutcome> ExitRun::send(ExitRequest request, ExitQuote quote)
{
    QPointer<ExitRun> self(this);
    // The kind starts as NotSent, so the early returns below only need to set the message.
    ExitOutcome out;
    // Clears the message, as there is no longer a run to report it, but leaves a hash already set.
    auto cancelled = [&] {
        out.kind = ExitOutcome::Kind::Cancelled;
        out.message.clear();
        return out;
    };
    const QPointer<rpc::RpcClient> client = m_s.client;
    if (!client || client->isClosed()) {
        out.message = QStringLiteral("⚠️ No hay conexión con el RPC. Selecciona un RPC e intenta nuevamente.");
        co_return out;
    }
    // The quote's limits are checked again: a quote is the caller's to pass.
    if (auto fee = checkedFee(m_s.fees, feeFlowOf(request.kind), quote.gasLimit, quote.gasPrice); !fee) {
        out.message = fee.errorText();
        co_return out;
    }
    const auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi) {
        out.message = notSentText(abi.errorText());
        co_return out;
    }
    const rpc::Contract contract(*abi, m_s.contractAddress, nullptr);
    const auto data = encodeExit(contract, request);
    if (!data) {
        out.message = notSentText(data.errorText());
        co_return out;
    }

    SendRequest send;
    send.kind = journalKindOf(request.kind);
    send.nido = request.nido;
    send.canasta = request.canasta;
    // The record's one text field holds the destination for a withdrawal and the payment hash
    // otherwise. exitRecordBlocks() compares it for hash refunds only.
    send.hash = request.kind == ExitKind::Withdrawal ? request.destino : request.hashPago;
    send.from = m_s.walletAddress.toLower();
    send.contract = contract.address();
    send.chainId = m_s.chainId;
    send.keyring = m_s.keyring;
    send.tx.gasPrice = quote.gasPrice;
    send.tx.gasLimit = quote.gasLimit;
    send.tx.to = *chain::parseAddress(contract.address());
    send.tx.value = 0;
    send.tx.data = *data;

    // A reference of its own keeps the journal alive across the waits, even when the run that held
    // it is deleted.
    const std::shared_ptr<TxJournal> journal = m_s.journal;
    const SendOutcome sent = co_await journaledSend(client, journal, send, this);
    if (!self || sent.kind == SendOutcome::Kind::Cancelled)
        co_return cancelled();
    if (sent.kind == SendOutcome::Kind::NotSent) {
        out.message = notSentText(sent.error);
        co_return out;
    }
    out.txHash = sent.txHash;

    // Sent or maybe sent: its own hash is followed to a receipt.
    Clock &clock = m_s.clock ? *m_s.clock : Clock::system();
    // Counted from the end of the send, so a slow send does not shorten the wait, and on the
    // monotonic clock, which a change of the system time does not move. A wait of 60 s from 5000
    // ms ends at 65000 ms.
    const qint64 deadline = clock.monotonicMs() + m_s.receiptWait.count();
    const ReceiptWait w = co_await waitForReceipt(client, out.txHash, clock, deadline, m_s.receiptPoll, this);
    if (!self || w.cancelled)
        co_return cancelled();
    std::optional<rpc::Receipt> receipt = w.receipt;
    // No receipt in time, or one without a status, does not settle the outcome, so the journal's
    // record is resolved once more before the player is told anything.
    if (!receipt || !receipt->status) {
        Resolution res;
        if (const auto mine = journal->find(out.txHash))
            res = co_await resolveRecord(client, *mine, this);
        if (!self)
            co_return cancelled();
        // A dead transaction leaves the journal at once, so that its record does not hold back a
        // new attempt.
        if (res.kind == Resolution::Kind::Dead) {
            co_await journal->remove(out.txHash);
            if (!self)
                co_return cancelled();
            out.kind = ExitOutcome::Kind::NotSent;
            out.message = QStringLiteral("⚠️ La transacción no llegó a la red. No se cobró nada. Intenta nuevamente.");
            co_return out;
        }
        // Whatever is neither mined, reverted nor dead is reported as pending. The record stays in
        // the journal, where settleExits() can take it up later.
        if (res.kind != Resolution::Kind::Mined && res.kind != Resolution::Kind::Reverted) {
            out.kind = ExitOutcome::Kind::Pending;
            out.message = exitPendingText();
            co_return out;
        }
        // The status of this receipt decides the outcome below, so a mined or reverted resolution
        // must bring a receipt that has one.
        receipt = res.receipt;
    }
    // The outcome is known by now, success or revert, so the record goes in both cases.
    co_await journal->remove(out.txHash);
    if (!self)
        co_return cancelled();
    out.receipt = receipt;
    if (*receipt->status) {
        out.kind = ExitOutcome::Kind::Done;
        out.message = exitDoneText(request.kind);
        // An unanswered draw is voided in two steps: the first only asks for it.
        if (request.kind == ExitKind::BasketRefund && receiptAsksForVoid(m_s.abiJson, *receipt))
            out.message = voidRequestedText();
    } else {
        out.kind = ExitOutcome::Kind::Reverted;
        out.message = exitRevertedText();
    }
    co_return out;
}

bool exitRecordBlocks(const JournalRecord &record, const ExitRequest &request)
{
    if (record.kind != journalKindOf(request.kind))
        return false;
    // The contract is compared only when the request names one; letter case does not count, as
    // addresses may be written in mixed case.
    if (!request.contrato.isEmpty() && record.contract.compare(request.contrato.trimmed(), Qt::CaseInsensitive) != 0)
        return false;
    switch (request.kind) {
    case ExitKind::Withdrawal:
        // Any open withdrawal blocks another, whatever its destination.
        return true;
    case ExitKind::HashRefund:
        return record.hash.compare(request.hashPago.trimmed(), Qt::CaseInsensitive) == 0;
    case ExitKind::BasketRefund:
        return record.nido == request.nido && record.canasta == request.canasta;
    }
    // Reached only by a kind outside the enumeration; it counts as blocking, the cautious answer.
    return true;
}

QCoro::Task<int> settleExits(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                             quint64 chainId, QObject *guard, std::optional<ExitRequest> only)
{
    // The three functions choose which records to look at, which outcomes remove them, and which
    // pending ones to count. `only` narrows just the count, so the other exits are still settled.
    // It is captured by value because this function returns the task without awaiting it, and its
    // own parameters are gone by the time the records are read.
    return settleRecords(
        std::move(client), std::move(journal), std::move(from), chainId, guard,
        [](const JournalRecord &r) {
            return r.kind == JournalRecord::Kind::Withdrawal || r.kind == JournalRecord::Kind::HashRefund
                   || r.kind == JournalRecord::Kind::BasketRefund;
        },
        // An exit's outcome is on the chain itself: once mined (either way) or dead, it leaves.
        [](Resolution::Kind k) {
            return k == Resolution::Kind::Mined || k == Resolution::Kind::Reverted || k == Resolution::Kind::Dead;
        },
        [only](const JournalRecord &r) { return !only || exitRecordBlocks(r, *only); });
}

ExitWindow hashRefundWindow(quint64 pagadoEn, bool usado, quint64 plazoHash, quint64 chainNow)
{
    // Gives the None state with opensAt 0.
    if (pagadoEn == 0 || usado)
        return {};
    // The opening second itself counts as open: paid at 1000 with a delay of 604800, the refund
    // waits at 605799 and is open at 605800.
    const quint64 opens = pagadoEn + plazoHash;
    // An unsigned sum that overflows wraps round to less than its first term. Without this test a
    // huge delay would look like one long past.
    if (opens < pagadoEn)   // no such delay on a real chain
        return {};
    return {chainNow >= opens ? ExitWindow::State::Open : ExitWindow::State::Waiting, opens};
}

ExitWindow basketRefundWindow(bool participa, int cantidad, quint64 inicio, quint64 solicitadoEn,
                              quint64 plazoCanasta, quint64 plazoSorteo, quint64 chainNow)
{
    if (!participa || cantidad <= 0)
        return {};
    // A full basket waits for its draw, a smaller one for more players, so each has its own start
    // and delay. Ten players with the draw requested at 1700000100 and a delay of 86400 open at
    // 1700086500, whatever `inicio` says.
    const bool full = cantidad >= 10;
    const quint64 since = full ? solicitadoEn : inicio;
    const quint64 delay = full ? plazoSorteo : plazoCanasta;
    // A start of 0 means the moment never came, such as a full basket with no draw requested.
    // Adding the delay to it would give a time long past and show the refund as open.
    if (since == 0)
        return {};
    const quint64 opens = since + delay;
    // The same wrap-round test as for the hash refund.
    if (opens < since)
        return {};
    return {chainNow >= opens ? ExitWindow::State::Open : ExitWindow::State::Waiting, opens};
}

} // namespace zumbelo::game

/*
 * Takes one press on a basket from its first checks to the number the contract assigned. run()
 * wraps enter(), a single coroutine that first settles earlier journaled entries, then checks the
 * basket, gas price, balance and coordinator, and only then sends, waits for the receipt and reads
 * the result from the contract's records. Every ending is an EntryOutcome: entered, a dialog, or
 * stopped. The journal is the state shared between presses, so its records must be dropped only
 * once a transaction's fate is known. Error texts are routed by their wording to a row, which
 * picks the dialog.
 */
#include "game/entry_run.h"

#include "game/coordinator_check.h"

#include "chain/abi.h"
#include "chain/amount.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "game/await.h"
#include "game/entry_record.h"
#include "rpc/classify.h"
#include "game/hash_ledger.h"

#include <limits>

namespace zumbelo::game {

using chain::AbiValue;
using chain::u256;

// These two texts go through classified(), so their wording also decides the row the player's
// dialog is taken from; rewording them can change the dialog.
const QString kNoReceiptError =
    QStringLiteral("La transacción fue enviada, pero todavía no se pudo obtener su confirmación.");
const QString kRevertedError =
    QStringLiteral("La transacción fue revertida en el contrato. Se cobró el gas, pero la entrada no fue registrada.");

namespace {

const u256 kMinGas = 450000;

// The wallet's entry that spent `hashPago` into this basket, from the contract's records.
QCoro::Task<Result<std::optional<records::EntradaRegistro>>> entryFromRecords(
    QPointer<rpc::RpcClient> client, const rpc::Contract &contract, const QString &wallet, int nido, int canasta,
    const QString &hashPago, Clock &clock, QObject *context)
{
    // Not a coroutine: it fills the lookup, moves it into findEntryInRecords() and returns that
    // task. The clock is passed as a bare pointer and must outlive the lookup. Pages and attempts
    // keep their defaults, 2 and 3, so a search that keeps missing waits twice for 1 s before it
    // answers none.
    EntryLookup l;
    l.client = client;
    l.contract = contract.address();
    l.wallet = wallet;
    l.nido = nido;
    l.canasta = canasta;
    l.hashPago = hashPago;
    l.clock = &clock;
    return findEntryInRecords(std::move(l), context);
}

EntryOutcome stopped()
{
    // The default outcome, with no dialog and no error set here; used when the run object is gone,
    // a wait was cancelled or the player declined.
    return EntryOutcome{};
}

EntryOutcome dialog(EntryDialog d)
{
    EntryOutcome o;
    o.kind = EntryOutcome::Kind::Dialog;
    o.dialog = std::move(d);
    return o;
}

EntryOutcome classified(const QString &error)
{
    // Keeps the raw text in error while the player sees the dialog of its row. Callers with a more
    // precise text replace dialog.message afterwards.
    EntryOutcome o;
    o.kind = EntryOutcome::Kind::Dialog;
    o.error = error;
    o.row = entryFailureRow(error);
    o.dialog = entryFailureDialog(o.row);
    return o;
}

// An element of obtenerJugadores as an address, "0x" + 40 lower-case digits.
Result<QString> playerAddress(const AbiValue &v)
{
    // An address of another length than 20 bytes is not accepted: it falls through to the default
    // case below and is shown in hex in the error. Both accepted kinds are turned back into hex
    // from bytes, so a mixed-case string and an Address value come out in the same form.
    if (v.kind() == AbiValue::Kind::Address && v.toBytes().size() == 20)
        return chain::toHex(v.toBytes());
    if (v.kind() == AbiValue::Kind::String) {
        if (auto a = chain::parseAddress(v.toString().trimmed()))
            return chain::toHex(*a);
        return makeError(QStringLiteral("Tipo de dirección inesperado: %1").arg(v.toString()));
    }
    QString shown;
    switch (v.kind()) {
    case AbiValue::Kind::Number:
        shown = chain::toDecimal(v.toNumber());
        break;
    case AbiValue::Kind::Bool:
        shown = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    default:
        shown = chain::toHex(v.toBytes());
        break;
    }
    return makeError(QStringLiteral("Tipo de dirección inesperado: %1").arg(shown));
}

} // namespace

u256 entryGasLimit(const std::optional<u256> &estimate)
{
    if (!estimate)
        return kMinGas;
    // Adds a fifth, in integers, then applies the floor: 400000 becomes 480000 and is used; 300000
    // becomes 360000 and is raised to 450000. The multiplication comes first because 12 / 10 alone
    // would be 1.
    const u256 withMargin = *estimate * 12 / 10;
    return withMargin > kMinGas ? withMargin : kMinGas;
}

int entryFailureRow(const QString &errorText) { return rpc::classifyEntryFailure(errorText); }

EntryDialog entryFailureDialog(int row)
{
    // Row numbers come from rpc::classifyEntryFailure(), so the cases must stay in step with it; a
    // row without a case here gets the general text.
    switch (row) {
    case 1:
        return {QStringLiteral("Saldo insuficiente"),
                QStringLiteral("⛽ Tu billetera no tiene suficiente BNB para cubrir el gas de esta operación.\n\n💰 "
                               "Deposita un poco más de BNB y vuelve a intentarlo.")};
    case 2:
        return {QStringLiteral("RPC ocupado"),
                QStringLiteral("📡 El nodo RPC rechazó temporalmente la consulta porque alcanzó su límite de "
                               "solicitudes.\n\nTu Hash no se pierde. Espera unos segundos o cambia de RPC y vuelve a "
                               "intentarlo.")};
    case 3:
        return {QStringLiteral("Hash ya utilizado"),
                QStringLiteral("⚠️ Este Hash ya fue utilizado.\n\nRegresa al Nido para obtener un Hash disponible y "
                               "realiza una nueva entrada.")};
    case 4:
        return {QStringLiteral("Hash incorrecto"),
                QStringLiteral("⚠️ Este Hash no corresponde a este Nido.\n\nRegresa al Nido y utiliza el Hash "
                               "correspondiente.")};
    case 5:
        return {QStringLiteral("Hash no válido"), QStringLiteral("⚠️ Este Hash no pertenece a esta billetera.")};
    case 6:
        return {QStringLiteral("Firma no válida"),
                QStringLiteral("⚠️ La firma de tu billetera no pudo ser validada por el contrato.")};
    case 7:
        return {QStringLiteral("Problema de conexión:"),
                QStringLiteral("📡 No se pudo completar la comunicación con la Blockchain.\n\n⚠️ Revisa tu conexión a "
                               "Internet o verifica que tu RPC está correcto."),
                true};
    case 8:
        return {QStringLiteral("Entrada no registrada"),
                QStringLiteral("⚠️ La transacción fue revertida en el contrato. Se cobró el gas, pero la entrada no fue "
                               "registrada. Tu Hash sigue disponible: vuelve a intentarlo.")};
    default:
        return {QStringLiteral("Error en la operación"),
                QStringLiteral("⚠️ No se pudo completar la operación porque ocurrió un error que la aplicación no pudo "
                               "identificar.\n\n🔄 Revisa las Instrucciones Rápidas, verifica tu conexión a Internet, "
                               "RPC, Hash válido y tu saldo de BNB, y vuelve a intentarlo.\n\nSi el problema continúa, "
                               "revisa los Eventos del contrato para comprobar si la entrada llegó a la Blockchain.")};
    }
}

EntryDialog previousDrawDialog()
{
    return {QStringLiteral("Información"),
            QStringLiteral("Como estás participando o participaste en un sorteo anterior en esta canasta, no puedes "
                           "entrar de primero; espera a que entre alguien primero o entra en otra canasta.")};
}

EntryDialog invalidHashDialog()
{
    return {QStringLiteral("Hash inválido"),
            QStringLiteral("⚠️ El Hash introducido no tiene un formato válido.\n\nDebes utilizar el HashPago generado "
                           "por el contrato.")};
}

EntryDialog gasShortDialog(const u256 &costWei)
{
    return {QStringLiteral("Saldo de gas insuficiente"),
            QStringLiteral("⛽ Necesitas al menos %1 BNB disponibles para cubrir el gas máximo de esta entrada.\n\nSi "
                           "resultas ser el décimo participante, tu transacción activa el sorteo VRF y consume más gas. "
                           "Tu Hash sigue disponible: agrega BNB y vuelve a intentar.")
                .arg(chain::formatBnb(chain::weiToBnb(costWei), 5))};
}

EntryDialog numberMissingDialog()
{
    return {QStringLiteral("Información"),
            QStringLiteral("El número asignado no llegó. Reintenta, puede ser el Nodo, o verifica los Eventos del "
                           "contrato a ver si ya lo recibiste.")};
}

EntryDialog entryPendingDialog()
{
    return {QStringLiteral("Entrada en proceso"),
            QStringLiteral("⏳ Tu entrada anterior en esta canasta todavía se está confirmando en la red.\n\n⚠️ No "
                           "vuelvas a entrar ni a pagar por ahora. Espera unos momentos y vuelve a tocar la canasta.")};
}

EntryDialog feeCeilingDialog(const QString &message) { return {QStringLiteral("Comisión demasiado alta"), message}; }

EntryRun::EntryRun(EntrySetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    // From here on the clock pointer is never null, which enter() relies on when it dereferences
    // it.
    if (!m_s.clock)
        m_s.clock = &Clock::system();
}

QCoro::Task<EntryOutcome> EntryRun::run(int canasta)
{
    // enter() has many exits, so the two facts every outcome must carry are collected by reference
    // and added here once. They are locals of this coroutine, which stays suspended while enter()
    // runs; after the wait only locals are used, since the run object may be gone.
    bool progressOpened = false;
    QString txHash;
    EntryOutcome o = co_await enter(canasta, progressOpened, txHash);
    o.progressOpened = progressOpened;
    o.transactionHash = txHash;
    co_return o;
}

QCoro::Task<EntryOutcome> EntryRun::enter(int canasta, bool &progressOpened, QString &txHash)
{
    // Every wait is followed by a look at `alive` (a copy: the run object may be gone by then)
    // before anything else is touched.
    const Lifetime::Token alive = m_s.alive;
    if (!alive)
        co_return stopped();
    // Held in locals because m_s goes with the run object. The shared_ptr keeps the contract
    // handle alive through every wait; the QPointer does not own the client and turns null when it
    // is destroyed.
    QPointer<rpc::RpcClient> client = m_s.client;
    const std::shared_ptr<rpc::Contract> contract = m_s.contract;
    auto journal = m_s.journal ? m_s.journal : TxJournal::shared(m_s.keyring);
    Clock &clock = *m_s.clock;
    const int nido = m_s.nido;

    // The credentials and the contract handle come from the screen's opening.
    const QString wallet = m_s.walletAddress.toLower();
    // The lower-case form matters later: the journal's from and the addresses in the player list
    // are compared with it as text.
    const auto walletBytes = chain::parseAddress(wallet);
    if (wallet.isEmpty() || !walletBytes)
        co_return classified(QStringLiteral("No se pudieron cargar las credenciales. Por favor, inténtalo nuevamente."));
    if (!contract)
        co_return classified(QStringLiteral("No se pudo leer la descripción del contrato."));
    if (!client || client->isClosed())
        co_return classified(QStringLiteral("Sin cliente RPC."));

    // Builds the successful ending for both ways to reach it, an earlier entry found mined and the
    // one sent now. The transaction hash is not set here; run() adds it from txHash.
    auto entered = [&](int number, quint64 block, quint64 ronda) {
        EntryOutcome o;
        o.kind = EntryOutcome::Kind::Entered;
        o.canasta = canasta;
        o.numeroJugador = number;
        o.bloqueEntrada = block;
        o.ronda = qint64(ronda);
        o.walletAddress = wallet;
        o.contractAddress = contract->address();
        return o;
    };

    // ---- First, what became of an earlier entry into this basket that is still in the journal.
    if (auto loaded = co_await journal->load(); !loaded) {
        if (!alive)
            co_return stopped();
        // Without the journal nobody can tell whether an earlier entry is still on its way, so a
        // failed load ends the press.
        co_return classified(loaded.errorText());
    }
    if (!alive)
        co_return stopped();
    for (const JournalRecord &r : journal->open(JournalRecord::Kind::Entry, nido, canasta)) {
        // Records of another wallet, chain or contract are passed over and kept; they say nothing
        // about this entry.
        if (r.from != wallet || r.chainId != m_s.chainId || r.contract != contract->address().toLower())
            continue;
        const Resolution res = co_await resolveRecord(client, r, this);
        if (!alive)
            co_return stopped();
        switch (res.kind) {
        case Resolution::Kind::Mined: {
            // Mined alone gives no number, so the records are asked for it before the journal
            // record is dropped.
            const auto found = co_await entryFromRecords(client, *contract, wallet, nido, canasta, r.hash, clock, this);
            if (!alive)
                co_return stopped();
            if (!found)
                co_return classified(found.errorText());   // the record stays for the next press
            co_await journal->remove(r.txHash);
            if (!alive)
                co_return stopped();
            // The earlier entry becomes this press's result: nothing new is sent, no confirmation
            // is shown, and txHash names the old transaction.
            if (*found) {
                txHash = r.txHash;
                co_return entered((*found)->numero, *res.receipt->blockNumber, (*found)->ronda);
            }
            break;
        }
        // Neither can enter the basket any more, so the record is dropped and the press goes on.
        case Resolution::Kind::Reverted:
        case Resolution::Kind::Dead:
            co_await journal->remove(r.txHash);
            if (!alive)
                co_return stopped();
            break;
        case Resolution::Kind::Pending:
            co_return dialog(entryPendingDialog());
        // Unknown is treated as strictly as pending: the record stays and nothing is sent, because
        // a second entry might double the first.
        case Resolution::Kind::Unknown:
            co_return classified(res.error);
        }
    }

    // ---- Stage 1: the basket.

    // 1. Whoever stands in the basket's list (this draw or the finished one) cannot enter first.
    const auto players = co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract->callView(QStringLiteral("obtenerJugadores"), {AbiValue::number(nido), AbiValue::number(canasta)}, done);
    });
    if (!alive)
        co_return stopped();
    if (!players)
        co_return classified(players.errorText());
    if (players->isEmpty() || players->first().kind() != AbiValue::Kind::List)
        co_return classified(QStringLiteral("Respuesta inesperada de obtenerJugadores"));
    for (const AbiValue &v : players->first().toList()) {
        // An element that cannot be read ends the press instead of being skipped, since it might
        // be this wallet.
        const auto a = playerAddress(v);
        if (!a)
            co_return classified(a.errorText());
        if (a->toLower() == wallet)
            co_return dialog(previousDrawDialog());
    }

    // 2. The count, onto the tile.
    const auto countReply = co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract->callView(QStringLiteral("jugadoresEnCanasta"), {AbiValue::number(nido), AbiValue::number(canasta)}, done);
    });
    if (!alive)
        co_return stopped();
    if (!countReply)
        co_return classified(countReply.errorText());
    // An empty reply leaves 0. Larger values than int can hold are capped at its maximum, because
    // the cast alone would not keep them.
    int count = 0;
    if (!countReply->isEmpty()) {
        if (countReply->first().kind() != AbiValue::Kind::Number)
            co_return classified(QStringLiteral("Respuesta inesperada de jugadoresEnCanasta"));
        const u256 n = countReply->first().toNumber();
        count = n > u256(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(n);
    }
    if (m_s.hooks.storeCount)
        m_s.hooks.storeCount(canasta, count);

    // The gas-price ceiling, from what the chain charges (unless the player set one), then the
    // gas price, read before the confirmation so that it can show the highest fee; the entry
    // pays no more than that.
    const FeePolicy fees = co_await chainFeePolicy(client, m_s.fees, this);
    if (!alive)
        co_return stopped();
    const auto gasPrice = co_await callback<Result<u256>>(client, [&](auto done) { client->gasPrice(done); });
    if (!alive)
        co_return stopped();
    if (!gasPrice)
        co_return classified(gasPrice.errorText());
    if (auto ok = checkGasPrice(fees, *gasPrice); !ok)
        co_return dialog(feeCeilingDialog(ok.errorText()));
    // The highest fee to show is the policy's gas maximum times the price: with 1000000 gas and 3
    // gwei it would be 3000000000000000 wei, or 0.003 BNB. An overflow is reported as a fee that
    // is too high, as a wrapped product would look small.
    const auto maxFee = chain::mulChecked(fees.maxEntryGas, *gasPrice);
    if (!maxFee)
        co_return dialog(feeCeilingDialog(feeOverflowText()));

    // 3. The status dialog, 1 s.
    if (m_s.hooks.status)
        m_s.hooks.status(true);
    const bool slept = co_await sleep(clock, m_s.statusTime, this);
    if (!alive || !slept)
        co_return stopped();
    if (m_s.hooks.status)
        m_s.hooks.status(false);

    // 4. The confirmation.
    const u256 shownFee = *maxFee;
    // Suspends until the confirm hook calls done. With no hook the answer is no, so an entry
    // cannot go out unconfirmed.
    const bool yes = co_await CallbackAwaitable<bool>(
        this,
        [&](std::function<void(bool)> done) {
            if (m_s.hooks.confirm)
                m_s.hooks.confirm(canasta, count, shownFee, done);
            else
                done(false);
        },
        false);
    if (!alive || !yes)
        co_return stopped();

    // 5. The signature's bytes.
    const auto signature = chain::fromHex(m_s.userIdSignature.trimmed());
    if (!signature)
        co_return classified(signature.errorText());

    // ---- Stage 2: the sending.

    // 6. The payment hash.
    if (!game::isHashPago(m_s.hashPago))
        co_return dialog(invalidHashDialog());
    const QString hashPago = m_s.hashPago.trimmed();
    const auto hash = chain::fromHex(hashPago);
    // Must be exactly 32 bytes, or 64 hex digits, as it is encoded below as a fixed-size value.
    if (!hash || hash->size() != 32)
        co_return dialog(invalidHashDialog());

    // 7. The call.
    const auto data = contract->encode(QStringLiteral("entrarCanasta"),
                                       {AbiValue::string(m_s.userId), AbiValue::bytes(*signature),
                                        AbiValue::fixedBytes(*hash), AbiValue::number(nido), AbiValue::number(canasta)});
    if (!data)
        co_return classified(data.errorText());

    // 8. The gas limit. A failed estimate counts only when it names a revert, a hash or a
    // signature (the contract refusing the entry); otherwise the floor stands.
    rpc::CallRequest estimateReq;
    estimateReq.from = wallet;
    estimateReq.to = contract->address();
    estimateReq.data = *data;
    const auto estimate =
        co_await callback<Result<u256>>(client, [&](auto done) { client->estimateGas(estimateReq, done); });
    if (!alive)
        co_return stopped();
    std::optional<u256> estimated;
    if (estimate) {
        estimated = *estimate;
    } else {
        const QString t = estimate.errorText().toLower();
        // The text was lowered, so Hash and hash both match. For example, an error with execution
        // reverted ends the press, while HTTP 429 matches none of the three and leaves estimated
        // empty, giving the 450000 floor.
        if (t.contains(QLatin1String("revert")) || t.contains(QLatin1String("hash")) || t.contains(QLatin1String("firma")))
            co_return classified(estimate.errorText());
    }
    const u256 gasLimit = entryGasLimit(estimated);

    // 9. The highest gas cost, within its ceilings, against the balance.
    const auto cost = checkedFee(fees, FeeFlow::Entry, gasLimit, *gasPrice);
    if (!cost)
        co_return dialog(feeCeilingDialog(cost.errorText()));
    const auto balance = co_await callback<Result<u256>>(client, [&](auto done) { client->getBalance(wallet, done); });
    if (!alive)
        co_return stopped();
    if (!balance)
        co_return classified(balance.errorText());
    // A balance equal to the cost passes. Only gas has to be covered, as the transaction carries
    // no value.
    if (*balance < *cost)
        co_return dialog(gasShortDialog(*cost));

    // The contract's randomness comes from the coordinator this app was built for.
    const CoordinatorCheck coordinator = co_await checkCoordinator(*contract, m_s.expectedCoordinator, this);
    if (!alive || coordinator.kind == CoordinatorCheck::Kind::Cancelled)
        co_return stopped();
    // Same is the one result that lets the send go on; anything else, not just a different
    // coordinator, ends the press here.
    if (coordinator.kind != CoordinatorCheck::Kind::Same) {
        EntryOutcome o = classified(coordinator.message);
        if (coordinator.kind == CoordinatorCheck::Kind::Different)
            o.dialog.message = coordinator.message;
        co_return o;
    }

    // 10. The transaction; the nonce is the account's transaction count.
    SendRequest send;
    // Nest, basket, sender, contract, chain id and hash are the fields the journal pass at the top
    // matches or looks up by, so a later press can recognise this entry.
    send.kind = JournalRecord::Kind::Entry;
    send.nido = nido;
    send.canasta = canasta;
    send.hash = hashPago.toLower();
    send.from = wallet;
    send.contract = contract->address();
    send.chainId = m_s.chainId;
    send.keyring = m_s.keyring;
    // The same price the confirmation was based on; it is not read again, so it cannot rise after
    // the player agreed.
    send.tx.gasPrice = *gasPrice;
    send.tx.gasLimit = gasLimit;
    send.tx.to = *chain::parseAddress(contract->address());
    send.tx.value = 0;
    send.tx.data = *data;

    // 11-12. The progress dialog, then the pause. The chain reads the send needs (chain check,
    // nonce, head block) run during the pause; the key is read only after it.
    progressOpened = true;
    if (m_s.hooks.progress)
        m_s.hooks.progress();
    // A QCoro task starts running when it is created, so the reads overlap with the pause;
    // awaiting it later only collects the result.
    QCoro::Task<SendPreparation> preparing = prepareSend(client, wallet, m_s.chainId, this);
    const bool paused = co_await sleep(clock, m_s.pause, this);
    if (!alive || !paused)
        co_return stopped();
    SendPreparation prepared = co_await preparing;
    if (!alive)
        co_return stopped();

    // 13. Signed for the screen's chain id, journaled, and sent. An ambiguous send is followed
    // to its receipt like any other.
    const SendOutcome sent = co_await journaledSend(client, journal, send, this, std::move(prepared));
    if (!alive)
        co_return stopped();
    if (sent.kind == SendOutcome::Kind::Cancelled)
        co_return stopped();
    if (sent.kind == SendOutcome::Kind::NotSent) {
        EntryOutcome o = classified(sent.error);
        if (sent.forPlayer)
            o.dialog.message = sent.error;
        co_return o;
    }
    // From here on every outcome carries the hash through run(), the dialogs and stopped()
    // included.
    txHash = sent.txHash;

    // 14. The receipt, one query every 3 s for 30 s. The transaction is out: a failed query
    // is asked again like a missing receipt.
    const qint64 receiptDeadline = clock.monotonicMs() + m_s.receiptWait.count();
    // The deadline is on the monotonic clock, so a change of the system time neither shortens nor
    // lengthens the wait.
    const ReceiptWait w = co_await waitForReceipt(client, txHash, clock, receiptDeadline, m_s.receiptPoll, this);
    if (!alive || w.cancelled)
        co_return stopped();
    std::optional<rpc::Receipt> receipt = w.receipt;

    // 15. No receipt within the wait: dead only when its nonce went to another transaction;
    // otherwise the journal keeps it and the player is told not to enter again.
    if (!receipt || !receipt->status) {
        // A receipt without a status counts as missing, since it does not tell success from
        // revert. The transaction is then looked up through its journal record.
        Resolution res;
        if (const auto mine = journal->find(txHash))
            res = co_await resolveRecord(client, *mine, this);
        if (!alive)
            co_return stopped();
        if (res.kind == Resolution::Kind::Dead) {
            co_await journal->remove(txHash);
            if (!alive)
                co_return stopped();
            co_return classified(w.lastError ? *w.lastError : kNoReceiptError);
        }
        // An undecided transaction keeps its record, so the next press on this basket starts by
        // resolving it.
        if (res.kind != Resolution::Kind::Mined && res.kind != Resolution::Kind::Reverted)
            co_return dialog(entryPendingDialog());
        receipt = res.receipt;
    }
    if (!*receipt->status) {
        // A revert is final, so the record goes and the next press can send again.
        co_await journal->remove(txHash);
        if (!alive)
            co_return stopped();
        co_return classified(kRevertedError);
    }
    const quint64 block = *receipt->blockNumber;

    // 16-17. The number and the round, from the contract's records of this wallet: the entry
    // that spent this payment hash (so never another round's), readable without logs.
    const auto found = co_await entryFromRecords(client, *contract, wallet, nido, canasta, hashPago, clock, this);
    if (!alive)
        co_return stopped();
    // A failed read and a read without a match both end as an empty number and in the same dialog.
    const std::optional<records::EntradaRegistro> number = found ? *found : std::nullopt;
    if (!number) {
        co_await journal->remove(txHash);
        if (!alive)
            co_return stopped();
        co_return dialog(numberMissingDialog());
    }
    // The number is known: the record is done with. The hand-off does not wait for its
    // keyring write.
    removeLater(journal, txHash);

    // 18. The hand-off.
    co_return entered(number->numero, block, number->ronda);
}

} // namespace zumbelo::game

/*
 * Moves a player's money out of the game contract: it reads what is owed and when refunds open,
 * then carries an exit through quote, confirmation, sending and, when it gets stuck, replacement.
 * Each exit goes through start() and runExit(), which ends in a message or in announcePending();
 * the latter stores the request that reemplazarSalida() works from. The replacement then waits in
 * m_replacement for responderReemplazo(). m_busy lets one exit or replacement run at a time, and
 * m_life's token, tested after suspensions, stops a resumed coroutine from acting on a closed
 * object.
 */
#include "session/money_out.h"

#include "chain/abi.h"
#include "chain/amount.h"
#include "chain/hex.h"
#include "core/config.h"
#include "game/await.h"
#include "game/tx_journal.h"
#include "rpc/contract.h"
#include "session/endpoint_model.h"
#include "session/wallet_model.h"

#include <QHash>
#include <QMetaMethod>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace zumbelo::session {

using chain::AbiValue;
using chain::u256;

namespace {

// False for text that does not parse as an address and for the zero address, so either one leaves
// m_configured false and the reads and exits are refused before any call is made.
bool isUsableContract(const QString &address)
{
    const auto bytes = chain::parseAddress(address);
    return bytes && *bytes != QByteArray(bytes->size(), '\0');
}

// Narrows a uint256 answer to 64 bits without wrapping: 86400 comes back as 86400, while 2^64, or
// a value that is not a number, gives nullopt. Callers treat nullopt like a failed read.
std::optional<quint64> small(const AbiValue &v)
{
    if (v.kind() != AbiValue::Kind::Number)
        return std::nullopt;
    const u256 n = v.toNumber();
    if (n > u256(std::numeric_limits<quint64>::max()))
        return std::nullopt;
    return static_cast<quint64>(n);
}

QString titleOf(game::ExitKind kind)
{
    switch (kind) {
    case game::ExitKind::Withdrawal: return QStringLiteral("💸 Retirar pagos pendientes");
    case game::ExitKind::HashRefund: return QStringLiteral("💸 Reembolsar Hash");
    case game::ExitKind::BasketRefund: return QStringLiteral("💸 Reembolsar canasta");
    }
    return {};
}

} // namespace

// An empty contractAddress falls back to the app's configuration and a null clock to the system
// one. m_configured is computed from m_contractAddress, and members initialise in declaration
// order, so the address has to stay declared before the flag.
MoneyOut::MoneyOut(WalletModel &wallet, EndpointModel &endpoints, QString contractAddress, Clock *clock,
                   QObject *parent)
    : QObject(parent),
      m_wallet(wallet),
      m_endpoints(endpoints),
      m_contractAddress((contractAddress.isEmpty() ? AppConfig::current().contractAddress : contractAddress).toLower()),
      m_configured(isUsableContract(m_contractAddress)),
      m_clock(clock ? clock : &Clock::system())
{
}

MoneyOut::~MoneyOut() { close(); }

// The life closes first, so a runExit() waiting for the player's answer wakes with a dead token
// and returns without emitting. The false answer is what releases that wait. Calling this again is
// harmless: m_answer is already empty.
void MoneyOut::close()
{
    m_life.close();
    if (m_answer) {
        // Moved out and cleared before the call, so that code resumed by the answer finds no
        // answer left to give twice.
        auto answer = std::move(m_answer);
        m_answer = nullptr;
        answer(false);
    }
}

QString MoneyOut::pendienteWei() const { return chain::toDecimal(m_pendiente); }
QString MoneyOut::pendienteBnb() const { return chain::formatearBnb(m_pendiente); }

void MoneyOut::setBusy(bool b)
{
    if (m_busy == b)
        return;
    m_busy = b;
    emit ocupadoChanged();
}

// The task object is dropped, but a QCoro coroutine starts at once and runs on after its Task is
// destroyed. The result reaches the screen through pendienteChanged().
void MoneyOut::actualizar()
{
    auto task = refresh();
    Q_UNUSED(task)
}

// Reads the debt and the pause flag one after the other and gives true when both calls succeed.
// With no contract, wallet or client it returns false and leaves the stored values alone.
QCoro::Task<bool> MoneyOut::refresh()
{
    const auto alive = m_life.token();
    const QString wallet = m_wallet.publicAddress().toLower();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (!m_life.isOpen() || !m_configured || wallet.isEmpty() || !client)
        co_return false;
    const auto abi = chain::Abi::fromJson(m_wallet.abiJson());
    if (!abi)
        co_return false;
    rpc::Contract contract(*abi, m_contractAddress, client);
    const auto owed = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("pagosPendientes"), {AbiValue::address(*chain::parseAddress(wallet))}, done);
    });
    if (!alive)
        co_return false;
    const auto paused = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("pausado"), {}, done);
    });
    if (!alive)
        co_return false;
    // Each value is replaced only by its own good answer, so one failed call does not erase what
    // the other brought or what was known before. However many values changed, the signal is
    // emitted once, after both are stored.
    bool changed = false;
    if (owed && !owed->isEmpty() && owed->first().kind() == AbiValue::Kind::Number) {
        changed = changed || m_pendiente != owed->first().toNumber();
        m_pendiente = owed->first().toNumber();
    }
    if (paused && !paused->isEmpty()) {
        changed = changed || m_pausado != paused->first().toBool();
        m_pausado = paused->first().toBool();
    }
    if (changed)
        emit pendienteChanged();
    co_return owed.ok() && paused.ok();
}

namespace {

// The contract's delays are constants of its code: read once per process for each contract on
// each chain, whichever screen asks first (the nest screen, "Mis sorteos", every incubator).
struct Plazos {
    quint64 hash = 0, canasta = 0, sorteo = 0;
};
// Keyed by chain id and lower-case contract address, as in "56:0x…", so the same address on two
// chains keeps separate delays. Being a function's static, the table is built at first use and
// outlives every MoneyOut.
QHash<QString, Plazos> &plazosLeidos()
{
    static QHash<QString, Plazos> leidos;
    return leidos;
}

} // namespace

// Looks in the members, then in the process-wide table, then asks the contract. True guarantees
// that the three optionals hold values, and the window methods dereference them on that promise.
QCoro::Task<bool> MoneyOut::loadConstants()
{
    if (m_plazoHash && m_plazoCanasta && m_plazoSorteo)
        co_return true;
    const QString clave = QString::number(m_endpoints.selectedChainId()) + QLatin1Char(':') + m_contractAddress.toLower();
    if (const auto it = plazosLeidos().constFind(clave); it != plazosLeidos().cend()) {
        m_plazoHash = it->hash;
        m_plazoCanasta = it->canasta;
        m_plazoSorteo = it->sorteo;
        co_return true;
    }
    const auto alive = m_life.token();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    const auto abi = chain::Abi::fromJson(m_wallet.abiJson());
    if (!client || !abi)
        co_return false;
    rpc::Contract contract(*abi, m_contractAddress, client);
    for (const char *name : {"PLAZO_HASH", "PLAZO_CANASTA", "PLAZO_SORTEO"}) {
        const QString fn = QString::fromLatin1(name);
        const auto r = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
            contract.callView(fn, {}, done);
        });
        // One missing delay ends the whole load. Those already stored stay in their members, but
        // the test at the top wants all three, so the next call does not take a partial set for a
        // complete one.
        if (!alive || !r || r->isEmpty())
            co_return false;
        const auto v = small(r->first());
        if (!v)
            co_return false;
        // The final branch takes whatever name is left, here PLAZO_SORTEO; a further name in the
        // list would need its own branch or it would overwrite that delay.
        if (fn == QLatin1String("PLAZO_HASH"))
            m_plazoHash = v;
        else if (fn == QLatin1String("PLAZO_CANASTA"))
            m_plazoCanasta = v;
        else
            m_plazoSorteo = v;
    }
    // Reached after all three reads succeeded, so the shared table never receives an incomplete
    // entry.
    plazosLeidos().insert(clave, Plazos{*m_plazoHash, *m_plazoCanasta, *m_plazoSorteo});
    co_return true;
}

// The time comes from the latest block's timestamp and not from m_clock, so a device with a wrong
// clock does not shift the refund windows. The timestamp is a hex quantity: "0x10" gives 16. The
// false argument asks for transaction hashes instead of whole transactions.
QCoro::Task<std::optional<quint64>> MoneyOut::chainNow()
{
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (!client)
        co_return std::nullopt;
    const auto block = co_await game::callback<Result<QJsonValue>>(this, [&](auto done) {
        client->request(QStringLiteral("eth_getBlockByNumber"), QJsonArray{QStringLiteral("latest"), false}, done);
    });
    if (!block || !block->isObject())
        co_return std::nullopt;
    const auto t = chain::parseQuantity(block->toObject().value(QStringLiteral("timestamp")).toString());
    if (!t || *t > u256(std::numeric_limits<quint64>::max()))
        co_return std::nullopt;
    co_return static_cast<quint64>(*t);
}

// Keeps two kinds of "no" apart: nullopt means the answer could not be obtained, a default
// ExitWindow means the hash belongs to another wallet. The calls run in sequence and the first
// failure ends the query.
QCoro::Task<std::optional<game::ExitWindow>> MoneyOut::hashWindow(QString hashPago)
{
    const auto alive = m_life.token();
    const auto hash = chain::fromHex(hashPago.trimmed());
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    const QString wallet = m_wallet.publicAddress().toLower();
    const auto abi = chain::Abi::fromJson(m_wallet.abiJson());
    // A payment hash is 32 bytes, 64 hex digits; a text of another length is refused here before
    // any network call.
    if (!m_configured || !hash || hash->size() != 32 || !client || wallet.isEmpty() || !abi)
        co_return std::nullopt;
    if (!co_await loadConstants() || !alive)
        co_return std::nullopt;
    rpc::Contract contract(*abi, m_contractAddress, client);
    const auto owner = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("propietarioHash"), {AbiValue::fixedBytes(*hash)}, done);
    });
    if (!alive || !owner || owner->isEmpty())
        co_return std::nullopt;
    // Ownership is compared as lower-case hex on both sides, since addresses may arrive in mixed
    // case. A foreign hash needs no further calls.
    if (chain::toHex(owner->first().toBytes()).toLower() != wallet)
        co_return game::ExitWindow{};
    const auto st = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("estadoHash"), {AbiValue::fixedBytes(*hash)}, done);
    });
    if (!alive || !st || st->size() < 2)
        co_return std::nullopt;
    const auto used = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("hashesUsados"), {AbiValue::fixedBytes(*hash)}, done);
    });
    if (!alive || !used || used->isEmpty())
        co_return std::nullopt;
    const auto now = co_await chainNow();
    const auto pagadoEn = small((*st)[0]);
    if (!alive || !now || !pagadoEn)
        co_return std::nullopt;
    // The second argument is true as soon as either source says so: hashesUsados, or the second
    // value of estadoHash. With false from the first and true from the second, the hash counts as
    // used.
    co_return game::hashRefundWindow(*pagadoEn, used->first().toBool() || (*st)[1].toBool(), *m_plazoHash, *now);
}

// Gathers the player's number, the basket's state, its times and the chain's time, then leaves the
// decision to basketRefundWindow(). nido and canasta count from 1, so 0 or a negative gives
// nullopt without a call.
QCoro::Task<std::optional<game::ExitWindow>> MoneyOut::basketWindow(int nido, int canasta)
{
    const auto alive = m_life.token();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    const QString wallet = m_wallet.publicAddress().toLower();
    const auto abi = chain::Abi::fromJson(m_wallet.abiJson());
    if (!m_configured || !client || wallet.isEmpty() || !abi || nido < 1 || canasta < 1)
        co_return std::nullopt;
    if (!co_await loadConstants() || !alive)
        co_return std::nullopt;
    rpc::Contract contract(*abi, m_contractAddress, client);
    const QList<AbiValue> where{AbiValue::number(nido), AbiValue::number(canasta)};
    const auto number = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("numeroDeJugador"),
                          {AbiValue::address(*chain::parseAddress(wallet)), AbiValue::number(nido), AbiValue::number(canasta)},
                          done);
    });
    if (!alive || !number || number->isEmpty())
        co_return std::nullopt;
    const auto state = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("estadoCanasta"), where, done);
    });
    if (!alive || !state || state->size() < 3)
        co_return std::nullopt;
    const auto times = co_await game::callback<Result<QList<AbiValue>>>(this, [&](auto done) {
        contract.callView(QStringLiteral("plazosCanasta"), where, done);
    });
    if (!alive || !times || times->size() < 3)
        co_return std::nullopt;
    const auto now = co_await chainNow();
    const auto cantidad = small((*state)[0]);
    const auto inicio = small((*times)[1]);
    const auto solicitadoEn = small((*times)[2]);
    if (!alive || !now || !cantidad || !inicio || !solicitadoEn)
        co_return std::nullopt;
    // Takes part only with a non-zero player number and a false second value in estadoCanasta:
    // number 3 with false gives true, number 0 gives false whatever the flag.
    const bool participa = number->first().toNumber() != 0 && !(*state)[1].toBool();
    // The count is capped at 10 while still 64 bits wide, so the conversion to int cannot
    // overflow: 7 stays 7 and 4000000000 becomes 10.
    co_return game::basketRefundWindow(participa, int(std::min<quint64>(*cantidad, 10)), *inicio, *solicitadoEn,
                                       *m_plazoCanasta, *m_plazoSorteo, *now);
}

// Any state other than Waiting or Open is reported as "ninguna". The opening time is multiplied by
// 1000 as a double, turning seconds into milliseconds: 1700000000 becomes 1700000000000, which a
// double still holds exactly.
QVariantMap MoneyOut::windowMap(const game::ExitWindow &w)
{
    QString estado = QStringLiteral("ninguna");
    if (w.state == game::ExitWindow::State::Waiting)
        estado = QStringLiteral("espera");
    else if (w.state == game::ExitWindow::State::Open)
        estado = QStringLiteral("abierta");
    return {{QStringLiteral("estado"), estado}, {QStringLiteral("abreEn"), double(w.opensAt) * 1000.0}};
}

// The signal carries the hash back so a screen with several queries under way can match each
// reply. When hashWindow() gives nullopt nothing is emitted, and the screen keeps what it was
// showing.
void MoneyOut::consultarHash(const QString &hashPago)
{
    // The values go in as the coroutine's parameters, copied into its frame: a lambda's captures
    // live in the lambda object, which is gone once this function returns.
    auto body = [](MoneyOut *self, Lifetime::Token alive, QString hash) -> QCoro::Task<> {
        const auto w = co_await self->hashWindow(hash);
        if (alive && w)
            emit self->salidaHash(hash, windowMap(*w));
    };
    auto task = body(this, m_life.token(), hashPago);
    Q_UNUSED(task)
}

// Answers like consultarHash(), with the nest and basket numbers as the key for matching the
// reply.
void MoneyOut::consultarCanasta(int nido, int canasta)
{
    auto body = [](MoneyOut *self, Lifetime::Token alive, int n, int c) -> QCoro::Task<> {
        const auto w = co_await self->basketWindow(n, c);
        if (alive && w)
            emit self->salidaCanasta(n, c, windowMap(*w));
    };
    auto task = body(this, m_life.token(), nido, canasta);
    Q_UNUSED(task)
}

// Built afresh for each operation, so a change of endpoint or wallet takes effect on the next one
// while a running operation keeps the setup it began with. The client may be null; callers test it
// before use.
game::ExitSetup MoneyOut::exitSetup() const
{
    game::ExitSetup s;
    s.client = m_endpoints.client();
    s.abiJson = m_wallet.abiJson();
    s.contractAddress = m_contractAddress;
    s.walletAddress = m_wallet.publicAddress().toLower();
    s.keyring = m_wallet.keyring();
    s.journal = game::TxJournal::shared(m_wallet.keyring());
    s.chainId = static_cast<quint64>(m_endpoints.selectedChainId());
    s.fees = game::FeePolicy::forChain(s.chainId);
    s.clock = m_clock;
    return s;
}

// The requests leave here without a contract address; runExit() fills it in, so it is the same one
// the reads use.
void MoneyOut::retirar() { start(game::ExitRequest::withdrawal(m_wallet.publicAddress())); }
void MoneyOut::reembolsarHash(const QString &hashPago, int nido) { start(game::ExitRequest::hashRefund(hashPago, nido)); }
void MoneyOut::reembolsarCanasta(int nido, int canasta) { start(game::ExitRequest::basketRefund(nido, canasta)); }

// An answer with no question open is ignored, and a second answer to the same question finds
// m_answer already empty. The function is cleared before it is called because the resumed
// runExit() may go on from inside that call.
void MoneyOut::responderConfirmacion(bool aceptar)
{
    if (!m_answer)
        return;
    auto answer = std::move(m_answer);
    m_answer = nullptr;
    answer(aceptar);
}

// A second press while an exit runs is dropped silently. runExit() makes the same test, which
// covers callers that await it directly.
void MoneyOut::start(game::ExitRequest request)
{
    if (m_busy)
        return;
    auto task = runExit(std::move(request));
    Q_UNUSED(task)
}

// The order matters: settle earlier transactions, quote, confirm, send, then read the debt again.
// The busy flag stays on through the confirmation dialog, so no other exit can start while the
// player decides.
QCoro::Task<game::ExitOutcome> MoneyOut::runExit(game::ExitRequest request)
{
    game::ExitOutcome out;
    const auto alive = m_life.token();
    if (!m_configured || m_busy)
        co_return out;
    request.contrato = m_contractAddress;
    const QString wallet = m_wallet.publicAddress().toLower();
    if (wallet.isEmpty()) {
        out.message = QStringLiteral("⚠️ Primero crea o restaura tu billetera.");
        emit message(out.message, 5000);
        co_return out;
    }
    setBusy(true);
    // Common ending for outcomes told by a plain message: it frees the busy flag and then emits
    // the text, if there is one. After close() it does neither and just hands the outcome back.
    auto finish = [&](const game::ExitOutcome &o) {
        if (!alive)
            return o;
        setBusy(false);
        if (!o.message.isEmpty())
            emit message(o.message, 8000);
        return o;
    };
    const game::ExitSetup setup = exitSetup();
    if (!setup.client) {
        out.message = QStringLiteral("⚠️ No hay conexión con el RPC. Selecciona un RPC e intenta nuevamente.");
        co_return finish(out);
    }

    // Cancellations of stuck transactions leave once mined or dead; then the same exit still
    // unconfirmed: nothing new for it until it is settled (another exit may go meanwhile), but
    // it may be sped up or cancelled.
    co_await game::settleCancels(setup.client, setup.journal, wallet, setup.chainId, this);
    if (!alive)
        co_return out;
    const int open = co_await game::settleExits(setup.client, setup.journal, wallet, setup.chainId, this, request);
    if (!alive)
        co_return out;
    // The same exit is still waiting on the chain, so this ends before any quote or dialog;
    // sending it again could pay gas twice for one exit.
    if (open > 0) {
        out.kind = game::ExitOutcome::Kind::Pending;
        // Busy goes off before the announcement because reemplazarSalida() refuses while it is on,
        // and a directly connected slot may call it from within the signal.
        setBusy(false);
        announcePending(request);
        co_return out;
    }

    auto *run = new game::ExitRun(setup, this);
    const auto quote = co_await run->quote(request);
    if (!alive)
        co_return out;
    if (!quote) {
        run->deleteLater();
        out.message = quote.errorText();
        co_return finish(out);
    }
    // Only a withdrawal shows an amount, read again here so the dialog does not rely on an older
    // reading. For the two refunds it stays empty.
    QString amount;
    if (request.kind == game::ExitKind::Withdrawal) {
        co_await refresh();
        if (!alive)
            co_return out;
        amount = pendienteBnb();
    }
    const bool yes = co_await game::CallbackAwaitable<bool>(
        this,
        [&](std::function<void(bool)> done) {
            // Stored before confirmar is emitted: a slot that answers immediately goes through
            // responderConfirmacion(), which would ignore the answer if m_answer were still empty,
            // and this coroutine would keep waiting.
            m_answer = done;
            emit confirmar(titleOf(request.kind), game::exitConfirmationText(request, amount, quote->feeLine),
                           request.kind == game::ExitKind::Withdrawal ? QStringLiteral("Retirar")
                                                                      : QStringLiteral("Reembolsar"));
        },
        false);
    if (!alive)
        co_return out;
    if (!yes) {
        run->deleteLater();
        co_return finish(out);
    }
    out = co_await run->send(request, *quote);
    if (!alive)
        co_return out;
    run->deleteLater();
    // The exit may have changed the debt, so it is read again before salidaTerminada tells the
    // screens.
    co_await refresh();
    if (!alive)
        co_return out;
    // A Cancelled outcome is not announced as finished. Of the others, only Done carries true; a
    // Pending exit therefore emits false here and is then followed by announcePending().
    if (out.kind != game::ExitOutcome::Kind::Cancelled)
        emit salidaTerminada(int(request.kind), out.kind == game::ExitOutcome::Kind::Done);
    if (out.kind == game::ExitOutcome::Kind::Pending) {
        setBusy(false);
        announcePending(request);
        co_return out;
    }
    co_return finish(out);
}

// Keeps the request for reemplazarSalida() and offers the replacement. A screen that does not
// listen to salidaPendiente gets the plain waiting text instead, so the player is told in either
// case.
void MoneyOut::announcePending(const game::ExitRequest &request)
{
    if (!m_life.isOpen())
        return;
    m_salidaPendiente = request;
    if (!isSignalConnected(QMetaMethod::fromSignal(&MoneyOut::salidaPendiente))) {
        emit message(game::exitPendingText(), 8000);
        return;
    }
    emit salidaPendiente(QStringLiteral("⏳ Transacción pendiente"),
                         game::exitPendingText() + QStringLiteral("\n\n") + game::replacementOfferText());
}

// Works on the last request that announcePending() stored, passed by value, so a later
// announcement does not alter a replacement already being prepared.
void MoneyOut::reemplazarSalida(bool cancelar)
{
    if (m_busy || !m_configured || !m_salidaPendiente || !m_life.isOpen())
        return;
    auto task = replacementTask(*m_salidaPendiente, cancelar);
    Q_UNUSED(task)
}

// Prepares and quotes the replacement but sends nothing: the result waits in m_replacement until
// responderReemplazo(). Speed-up and cancel share this path and differ in `how` and in the texts.
QCoro::Task<> MoneyOut::replacementTask(game::ExitRequest request, bool cancelar)
{
    const auto alive = m_life.token();
    request.contrato = m_contractAddress;
    const game::ExitSetup setup = exitSetup();
    const QString wallet = setup.walletAddress;
    if (!setup.client || wallet.isEmpty()) {
        emit message(QStringLiteral("⚠️ No hay conexión con el RPC. Selecciona un RPC e intenta nuevamente."), 5000);
        co_return;
    }
    setBusy(true);
    const auto how = cancelar ? game::Replacement::Cancel : game::Replacement::SpeedUp;
    // Finds the journal record by wallet, chain and exitRecordBlocks(), so the transaction
    // replaced is one that stands in the way of this very request and not just any pending one.
    auto stuckExit = [wallet, chainId = setup.chainId, request](const game::TxJournal &journal) {
        return game::stuckRecord(journal, wallet, chainId,
                                 [&request](const auto &r) { return game::exitRecordBlocks(r, request); });
    };
    const auto prepared =
        co_await game::prepareReplacement(setup.client, setup.journal, stuckExit, how, setup.fees, alive, this);
    using Kind = game::PreparedReplacement::Kind;
    if (!alive || prepared.kind == Kind::Cancelled)
        co_return;
    // Unlike runExit(), this frees the busy flag before its dialog opens. Another operation can
    // start meanwhile, which is why responderReemplazo() tests m_busy again.
    setBusy(false);
    if (prepared.kind == Kind::NotPending) {
        emit message(QStringLiteral("✅ Esa transacción ya no está pendiente. Vuelve a intentarlo."), 5000);
        co_return;
    }
    if (prepared.kind == Kind::Failed) {
        // A text starting with ⛽ is shown as it is; any other goes into the sentence, so "timeout"
        // reads "No se pudo preparar el reemplazo: timeout." and the player learns that the first
        // transaction is still pending.
        const QString &e = prepared.error;
        emit message(e.startsWith(QStringLiteral("⛽"))
                         ? e
                         : QStringLiteral("⚠️ No se pudo preparar el reemplazo: %1. Tu transacción sigue pendiente.").arg(e),
                     8000);
        co_return;
    }
    m_replacement = prepared.ready;
    emit confirmarReemplazo(cancelar ? QStringLiteral("Cancelar transacción") : QStringLiteral("Acelerar transacción"),
                            game::replacementConfirmationText(how, QStringLiteral("tu transacción pendiente"),
                                                              prepared.ready.quote),
                            cancelar ? QStringLiteral("Cancelar transacción") : QStringLiteral("Acelerar"));
}

// A refusal, or an acceptance that comes while another operation runs or after close(), discards
// the prepared replacement; the player then has to ask for a new one, with a new quote.
void MoneyOut::responderReemplazo(bool ok)
{
    if (!ok || !m_replacement || m_busy || !m_life.isOpen()) {
        m_replacement.reset();
        return;
    }
    auto task = sendReplacementTask();
    Q_UNUSED(task)
}

QCoro::Task<> MoneyOut::sendReplacementTask()
{
    const auto alive = m_life.token();
    // Requires m_replacement to hold a value, which responderReemplazo() has checked. Taking it
    // out before the first suspension means one acceptance sends one replacement: a repeated
    // answer finds it empty.
    const game::ReadyReplacement r = *std::exchange(m_replacement, std::nullopt);
    const game::ExitSetup setup = exitSetup();
    if (!setup.client)
        co_return;
    setBusy(true);
    const game::SendOutcome sent =
        co_await game::sendReplacement(setup.client, setup.journal, r.record, r.how, r.quote, setup.keyring, this);
    if (!alive)
        co_return;
    setBusy(false);
    // The three texts cover a failed sending, a cancellation sent and a speed-up sent, in that
    // order; replacementSentMessage() picks by outcome and kind, so their positions must not be
    // swapped.
    const QString text = game::replacementSentMessage(
        sent, r.how,
        {QStringLiteral("⚠️ No se pudo enviar el reemplazo: %1. Tu transacción anterior sigue pendiente."),
         QStringLiteral("⏳ Cancelación enviada. Vuelve a intentarlo en unos momentos: si la red la confirmó, la "
                        "operación queda como estaba y puedes repetirla."),
         QStringLiteral("⏳ Transacción acelerada enviada. La red la confirmará en unos momentos.")});
    if (!text.isEmpty())
        emit message(text, 8000);
}

} // namespace zumbelo::session

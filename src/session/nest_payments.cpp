/*
 * Turns a nest press into a hash the baskets screen can open with, either one already stored or
 * one bought by a payment. The public entry points are plain guards that start coroutines. Each
 * coroutine takes a Lifetime token first and tests it after an await before touching members
 * again. m_flowRunning keeps the press, confirmation, payment and replacement flows from
 * overlapping. Consent is carried between steps in members: confirmationTask() stores the price,
 * gas price and fee policy that payTask() later uses, and replacementTask() stores the prepared
 * replacement that sendReplacementTask() consumes. Results leave as signals, so nothing here knows
 * the view.
 */
#include "session/nest_payments.h"

#include "chain/abi.h"
#include "chain/amount.h"
#include "chain/hex.h"
#include "core/config.h"
#include "game/await.h"
#include "game/fees.h"
#include "game/hash_ledger.h"
#include "game/ledger_check.h"
#include "game/nido_logic.h"
#include "game/tx_journal.h"
#include "rpc/classify.h"
#include "rpc/contract.h"
#include "session/endpoint_model.h"
#include "session/wallet_model.h"

#include <QPointer>
#include <QtDebug>

namespace zumbelo::session {

namespace {

const QString kMsgHashInvalido = QStringLiteral("⚠️ Hash inválido. Debes introducir un HashPago válido de 32 bytes.");
const QString kMsgVerificacionFallida =
    QStringLiteral("⚠️ No se pudo verificar el Hash con la Blockchain. El RPC puede estar ocupado. Intenta nuevamente.");
const QString kTituloVerificando = QStringLiteral("⏳ Verificando Hash");
const QString kTextoVerificando = QStringLiteral("Verificando si hay un Hash no usado disponible...");
const QString kTextoPagoEnProceso = QStringLiteral(
    "⏳ Procesando pago en el contrato...\n\nEspera mientras la red confirma tu pago. No cierres la aplicación "
    "durante este proceso.");

// A failed price read goes to the log and not to the player, because the price held before stays
// in use.
void logPriceError(const QString &error)
{
    qInfo().noquote() << QStringLiteral("Error al sincronizar precios: %1").arg(error);
}

void logLedgerCheckError(const QString &error)
{
    qInfo().noquote() << QStringLiteral("❌ Error verificando Hashes del Nido: %1").arg(error);
}

// parseAddress yields nothing for malformed text, so an invalid address and one made only of zero
// bytes both give false. The comparison array takes its length from the parsed bytes, so no
// address size is written here.
bool isUsableContract(const QString &address)
{
    const auto bytes = chain::parseAddress(address);
    return bytes && *bytes != QByteArray(bytes->size(), '\0');
}

// Nothing is returned for a nest without an entry, and callers rely on that: precioWei() turns it
// into 0, while payTask() leaves the matching setup field as it was.
template <typename T>
std::optional<T> lookup(const QList<std::pair<int, T>> &list, int nido)
{
    for (const auto &p : list) {
        if (p.first == nido)
            return p.second;
    }
    return std::nullopt;
}

// Removing before appending keeps one pair per nest, which lookup() needs since it stops at the
// first match. The updated nest moves to the end: putting 1 into 1, 2, 3 leaves 2, 3, 1. List
// order therefore carries no meaning.
template <typename T>
void put(QList<std::pair<int, T>> &list, int nido, const T &value)
{
    list.removeIf([nido](const auto &p) { return p.first == nido; });
    list.append({nido, value});
}

} // namespace

// An empty contractAddress falls back to the configured one, and a null clock to the system clock.
// m_configured is computed from m_contractAddress, so that member must stay declared before it in
// the class: members are initialised in declaration order.
NestPayments::NestPayments(WalletModel &wallet, EndpointModel &endpoints, QString contractAddress, Clock *clock,
                           QObject *parent)
    : QObject(parent),
      m_wallet(wallet),
      m_endpoints(endpoints),
      m_contractAddress((contractAddress.isEmpty() ? AppConfig::current().contractAddress : contractAddress).toLower()),
      m_configured(isUsableContract(m_contractAddress)),
      m_clock(clock ? clock : &Clock::system())
{
    // Built-in prices in wei, n times 10^16: nest 1 costs 0.01 BNB and nest 3 costs 0.03 BNB. They
    // must agree with the initial values of m_precios, which hold the same prices for display.
    for (int n = 1; n <= 3; ++n)
        m_preciosWei.append({n, chain::u256(n) * chain::u256(10'000'000'000'000'000ULL)});
}

// Closing here makes the tokens held by suspended coroutines and pending callbacks read false, so
// they return without touching the destroyed object.
NestPayments::~NestPayments() { close(); }

void NestPayments::close() { m_life.close(); }

void NestPayments::say(const QString &text, int ms)
{
    if (m_life.isOpen())
        emit message(text, ms);
}

// Title and text are replaced on each call, so hiding with setProgress(false) also blanks them
// through the default arguments.
void NestPayments::setProgress(bool visible, const QString &title, const QString &text)
{
    if (!m_life.isOpen())
        return;
    m_progressVisible = visible;
    m_progressTitle = title;
    m_progressText = text;
    emit progressChanged();
}

// ---------------------------------------------------------------------------------------
// Prices

void NestPayments::fetchPrices()
{
    if (!m_configured || !m_life.isOpen())
        return;
    // The ABI and the client are both checked before the contract object is built. If either is
    // missing, no request is made and the current prices remain.
    auto abi = chain::Abi::fromJson(m_wallet.abiJson());
    if (!abi)
        return logPriceError(abi.errorText());
    if (!m_endpoints.client())
        return logPriceError(QStringLiteral("sin cliente RPC"));
    fetchPrecio(1, std::make_shared<rpc::Contract>(std::move(*abi), m_contractAddress, m_endpoints.client()));
}

// Reads the nests one after another: each good answer starts the read of the next, up to nest 3.
// The first failure ends the chain, so if nest 2 fails, nest 1 has its new price while 2 and 3
// keep their earlier ones. The handle is a shared_ptr<void>, so the header need not know
// rpc::Contract. The static cast is valid because fetchPrices() creates exactly that type.
void NestPayments::fetchPrecio(int nido, std::shared_ptr<void> handle)
{
    auto contract = std::static_pointer_cast<rpc::Contract>(handle);
    // The callback captures the handle, which keeps the contract object alive until the answer
    // arrives and lets the next read reuse it.
    contract->callView(QStringLiteral("precioNido"), {chain::AbiValue::number(nido)},
                       [this, alive = m_life.token(), nido, handle](Result<QList<chain::AbiValue>> r) {
                           // This test has to come before any use of `this`, which may be gone by
                           // the time the answer arrives.
                           if (!alive)
                               return;
                           if (!r)
                               return logPriceError(r.errorText());
                           // The shape of the answer is checked before first() and toNumber() are
                           // used, so an empty list or another kind of value counts as a failed
                           // read.
                           if (r->isEmpty() || r->first().kind() != chain::AbiValue::Kind::Number)
                               return logPriceError(QStringLiteral("respuesta inesperada de precioNido"));
                           setPrecio(nido, r->first().toNumber());
                           if (nido < 3)
                               fetchPrecio(nido + 1, handle);
                       });
}

// Both lists change together: the double is for showing, and the exact wei value is the one a
// payment is held to. Updating only one would let the screen and the payment disagree.
void NestPayments::setPrecio(int nido, const chain::u256 &wei)
{
    put(m_precios, nido, chain::weiToBnb(wei));
    put(m_preciosWei, nido, wei);
    emit pricesChanged();
}

// Gives 0 for a nest with no entry, so 0 means unknown here and not free.
chain::u256 NestPayments::precioWei(int nido) const { return lookup(m_preciosWei, nido).value_or(0); }

std::optional<double> NestPayments::precioVisual(int nido) const { return lookup(m_precios, nido); }

// The nest number becomes a string key ("1", "2", "3") because QVariantMap is keyed by QString.
QVariantMap NestPayments::preciosVisualesMap() const
{
    QVariantMap m;
    for (const auto &p : m_precios)
        m.insert(QString::number(p.first), p.second);
    return m;
}

// ---------------------------------------------------------------------------------------
// A press: open records, the ledger check, the options

void NestPayments::press(int nido, const QString &nombre)
{
    // A press while a check or a payment runs is ignored (its dialog is modal anyway).
    if (!m_configured || m_flowRunning || !m_life.isOpen())
        return;
    options(nido, nombre);
}

// nombre is taken by value because the coroutine outlives the call: its frame keeps this copy,
// while a reference could dangle after the first co_await. The flow flag is not tested here but in
// press(), so a direct caller must make sure no other flow runs.
QCoro::Task<> NestPayments::options(int nido, QString nombre)
{
    // The token is a local copy in the coroutine frame, so it can still be read after the awaits
    // even if this object has been destroyed.
    const auto alive = m_life.token();
    if (!m_configured || !alive)
        co_return;
    m_flowRunning = true;
    // An earlier payment of this nest still in the journal is settled first; while it is
    // unconfirmed nothing new is offered.
    auto journal = game::TxJournal::shared(m_wallet.keyring());
    co_await journal->load();
    if (!alive)
        co_return;
    // The journal can hold payments of other wallets, so only records whose sender equals this
    // lower-cased address count. Without a match, the recovery step and its progress dialog are
    // skipped.
    const QString payer = m_wallet.publicAddress().toLower();
    bool abiertos = false;
    for (const auto &r : journal->open(game::JournalRecord::Kind::Payment, nido))
        abiertos = abiertos || r.from == payer;
    if (abiertos) {
        setProgress(true, kTituloVerificando, kTextoVerificando);
        const auto recovery = co_await game::recoverPayments(paymentSetup(alive), nido, this);
        if (!alive)
            co_return;
        setProgress(false);
        // Recovery may have added a hash to the ledger, so views are told even if a payment is
        // still pending.
        emit ledgerChanged();
        if (recovery.pending > 0) {
            // Cleared before the signal, because a view may answer pagoPendiente straight away
            // with reemplazarPago(), which ignores calls while a flow runs.
            m_flowRunning = false;
            emit pagoPendiente(
                nido, nombre,
                QStringLiteral("⏳ Tu pago anterior del %1 todavía se está confirmando en la red.\n\n⚠️ No "
                               "vuelvas a pagar: espera unos momentos y vuelve a pulsar el nido.\n\nSi sigue sin "
                               "confirmarse, puedes acelerarlo (el mismo pago con un precio de gas mayor) o "
                               "cancelarlo (una transferencia de 0 BNB a tu propia billetera en su lugar; solo pagas "
                               "su gas).")
                    .arg(nombre));
            co_return;
        }
    }
    // The check runs inside this flow, so m_flowRunning stays set until it ends. Its failure does
    // not stop the press: the options are offered with whatever hashes the ledger still holds.
    co_await checkLedger(nido);
    if (!alive)
        co_return;
    m_flowRunning = false;
    // Read again after the check, since pruning may have removed some. With no hashes left, the
    // signal carries an empty string, which tells the view that there is none to offer.
    const QStringList hashes = m_wallet.ledger()->hashes(nido);
    const QString texto = hashes.isEmpty()
                              ? QStringLiteral("Selecciona una opción para continuar.")
                              : QStringLiteral("🎉 Hemos detectado un Hash no usado en tu App. ¿Qué deseas hacer?");
    emit opcionesNido(nido, nombre, texto, hashes.isEmpty() ? QString() : hashes.last());
}

// Compares the nest's stored hashes with the chain and removes from the ledger those the check
// reports as dropped. It leaves m_flowRunning to its caller, and each path that ends with the
// object still open hides the progress dialog.
QCoro::Task<> NestPayments::checkLedger(int nido)
{
    const auto alive = m_life.token();
    if (m_wallet.publicAddress().isEmpty() || !alive)
        co_return;
    setProgress(true, kTituloVerificando, kTextoVerificando);
    const QStringList stored = m_wallet.ledger()->hashes(nido);
    if (stored.isEmpty()) {
        setProgress(false);
        co_return;
    }
    game::LedgerCheckSetup setup;
    setup.client = m_endpoints.client();
    setup.abiJson = m_wallet.abiJson();
    setup.contractAddress = m_contractAddress;
    setup.expectedChainId = static_cast<quint64>(m_endpoints.selectedChainId());   // the chain payments are signed for
    setup.walletAddress = m_wallet.publicAddress();
    setup.clock = m_clock;
    setup.alive = alive;
    // Parented to this object, so it is also freed when the screen closes during the check and the
    // deleteLater() below is not reached.
    auto *check = new game::LedgerCheck(std::move(setup), this);
    const auto outcome = co_await check->run(stored);
    if (!alive)
        co_return;
    check->deleteLater();
    // Only a completed check may prune. A failed one is logged and told to the player, other
    // outcomes end silently, and in both cases the ledger stays untouched.
    if (outcome.kind != game::LedgerCheckOutcome::Kind::Checked) {
        if (outcome.kind == game::LedgerCheckOutcome::Kind::Failed) {
            logLedgerCheckError(outcome.error);
            say(kMsgVerificacionFallida, 4000);
        }
        setProgress(false);
        co_return;
    }
    // Dropped hashes reach the archive before the ledger loses them; without it, nothing goes.
    auto ledger = m_wallet.ledger();
    const auto saved = co_await ledger->prune(nido, outcome.dropped, m_clock->nowMs());
    if (!alive)
        co_return;
    emit ledgerChanged();
    if (!saved) {
        logLedgerCheckError(saved.errorText());
        say(kMsgVerificacionFallida, 4000);
    }
    setProgress(false);
}

// ---------------------------------------------------------------------------------------
// The confirmation, the enter-hash dialog, the payment

void NestPayments::askConfirmation(int nido, const QString &nombre)
{
    if (!m_configured || !m_life.isOpen() || m_flowRunning)
        return;
    confirmationTask(nido, nombre);
}

// Gathers the figures the player must agree to and sends nothing. They are stored only after the
// gas price passes the ceiling and the fee multiplication fits, so a failed attempt leaves the
// figures of an earlier confirmation in place.
QCoro::Task<> NestPayments::confirmationTask(int nido, QString nombre)
{
    const auto alive = m_life.token();
    // The price the player is shown is the price the payment must find.
    const chain::u256 wei = precioWei(nido);
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (!client) {
        say(game::paymentRuleMessage(6), 4000);
        co_return;
    }
    m_flowRunning = true;
    // The gas-price ceiling from what the chain charges (unless the player set one); the payment
    // is held to the same ceiling.
    const auto fees = co_await game::chainFeePolicy(
        client, game::FeePolicy::forChain(static_cast<quint64>(m_endpoints.selectedChainId())), this);
    if (!alive)
        co_return;
    const auto gasPrice = co_await game::callback<Result<chain::u256>>(client, [&](auto done) { client->gasPrice(done); });
    if (!alive)
        co_return;
    // The network reads are over, so the flag is released here once, and the error returns below
    // need no cleanup.
    m_flowRunning = false;
    if (!gasPrice) {
        say(game::paymentRuleMessage(rpc::classifyPaymentFailure(gasPrice.errorText(), false)), 4000);
        co_return;
    }
    if (auto ok = game::checkGasPrice(fees, *gasPrice); !ok) {
        say(ok.errorText(), 8000);
        co_return;
    }
    // The highest fee is the gas limit times the gas price. For example, 300000 gas at 5 gwei (5 ×
    // 10^9 wei) gives 1.5 × 10^15 wei, or 0.0015 BNB. The checked product refuses an overflow,
    // which would otherwise show a fee far too small.
    const auto maxFee = chain::mulChecked(fees.maxPaymentGas, *gasPrice);
    if (!maxFee) {
        say(game::feeOverflowText(), 8000);
        co_return;
    }
    // These three entries belong together and are what payTask() reads for this nest. A later
    // confirmation replaces them; neither refusing nor paying clears them.
    put(m_confirmedPrices, nido, wei);
    put(m_confirmedGasPrices, nido, *gasPrice);
    put(m_confirmedFees, nido, fees);
    const QString precio = chain::formatBnb(precioVisual(nido).value_or(0.0), 3);
    const QString texto =
        QStringLiteral("🔑 Paga %1 BNB para entrar a %2\n\n❗️ Tu billetera paga monto y gas siempre; excepto cuando "
                       "se elige el ganador.\n")
            .arg(precio, nombre)
        + QStringLiteral("⚠️ Blockchain es IRREVERSIBLE\n\n⚠️ No hay reclamos de ningún tipo.")
        + QStringLiteral("\n\n") + game::maxFeeLine(*maxFee)
        + [&] {
              const QString aviso = game::overrideWarning(static_cast<quint64>(m_endpoints.selectedChainId()));
              return aviso.isEmpty() ? QString() : QStringLiteral("\n\n") + aviso;
          }();
    emit confirmarPago(nido, nombre, texto);
}

void NestPayments::askHash(int nido, const QString &initial)
{
    if (m_configured && m_life.isOpen())
        emit ingresarHash(nido, initial);
}

// Works on the text alone, without asking the chain or the ledger whether the hash was spent. A
// false return leaves the dialog's owner free to keep it open, and on success the trimmed text is
// passed on.
bool NestPayments::enterWithHash(int nido, const QString &text)
{
    if (!m_configured || !m_life.isOpen())
        return false;
    if (!game::isHashPago(text)) {
        say(kMsgHashInvalido, 4000);
        return false;
    }
    emit abrirCanastas(valoresCanastas(nido, text.trimmed()));
    return true;
}

// Passes the hash on as received, without the format check of enterWithHash(), so callers should
// hand it a hash that came from the ledger or from a finished payment.
void NestPayments::continueWithHash(int nido, const QString &hash)
{
    if (m_configured && m_life.isOpen())
        emit abrirCanastas(valoresCanastas(nido, hash));
}

// A snapshot taken at the call: later changes of endpoint or wallet do not reach a map already
// emitted. A missing contract ABI becomes an empty string.
QVariantMap NestPayments::valoresCanastas(int nido, const QString &hashPago) const
{
    return QVariantMap{
        {QStringLiteral("rpcUrl"), m_endpoints.selectedUrl()},
        {QStringLiteral("contractAddress"), m_contractAddress},
        {QStringLiteral("contractAbi"), m_wallet.contractAbi().value_or(QString())},
        {QStringLiteral("walletAddress"), m_wallet.publicAddress()},
        {QStringLiteral("nido"), nido},
        {QStringLiteral("userId"), m_wallet.userId()},
        {QStringLiteral("userIdSignature"), m_wallet.userIdSignature()},
        {QStringLiteral("hashPago"), hashPago},
        {QStringLiteral("chainId"), m_endpoints.selectedChainId()},
    };
}

// The common setup for paying and for recovering. It fills in the chain's default fee policy and
// no confirmed price. payTask() adds what the player confirmed, while recovery uses the setup as
// it is.
game::PaymentSetup NestPayments::paymentSetup(const Lifetime::Token &alive) const
{
    game::PaymentSetup setup;
    setup.client = m_endpoints.client();
    setup.abiJson = m_wallet.abiJson();
    setup.contractAddress = m_contractAddress;
    setup.publicAddress = m_wallet.publicAddress();
    setup.chainId = static_cast<quint64>(m_endpoints.selectedChainId());
    setup.keyring = m_wallet.keyring();
    setup.ledger = m_wallet.ledger();
    setup.journal = game::TxJournal::shared(m_wallet.keyring());
    setup.fees = game::FeePolicy::forChain(setup.chainId);
    setup.expectedCoordinator = AppConfig::current().vrfCoordinator;
    setup.clock = m_clock;
    setup.alive = alive;
    return setup;
}

void NestPayments::pay(int nido)
{
    if (!m_configured || m_flowRunning || !m_life.isOpen())
        return;
    payTask(nido);
}

// Runs one payment with the figures last confirmed for this nest and turns its outcome into a
// signal or a message. askConfirmation() should come first: without it the confirmed price stays
// unset and the fee policy is the chain's default.
QCoro::Task<> NestPayments::payTask(int nido)
{
    const auto alive = m_life.token();
    if (!m_configured || !alive)
        co_return;
    m_flowRunning = true;
    setProgress(true, QString(), kTextoPagoEnProceso);

    game::PaymentSetup setup = paymentSetup(alive);
    // An absent entry passes on as an empty optional. The gas price and fee policy below are
    // assigned only when present, so the defaults in setup survive otherwise.
    setup.confirmedPrice = lookup(m_confirmedPrices, nido);
    if (const auto gas = lookup(m_confirmedGasPrices, nido))
        setup.confirmedGasPrice = *gas;
    if (const auto fees = lookup(m_confirmedFees, nido))
        setup.fees = *fees;
    auto *run = new game::PaymentRun(std::move(setup), this);
    const game::PaymentOutcome outcome = co_await run->run(nido);
    if (!alive)
        co_return;
    // Deletion is deferred to the event loop because this coroutine may be resumed from inside the
    // run's own call stack. If the screen closes first, parent ownership frees the run.
    run->deleteLater();
    // The flag and the progress dialog are cleared before the outcome is reported, so a view
    // reacting to the signals can start the next step at once.
    m_flowRunning = false;
    setProgress(false);
    emit ledgerChanged();   // the ledger may have grown
    using Kind = game::PaymentOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Paid:
        emit pagoConfirmado(nido, outcome.hash);
        break;
    case Kind::Pending:
        say(outcome.message, 10000);
        break;
    case Kind::PriceChanged:
        // Only the displayed price moves. m_confirmedPrices keeps the old value until
        // askConfirmation() runs again, so the player has to confirm the new amount before a
        // payment can carry it.
        setPrecio(nido, outcome.price);
        say(QStringLiteral("⚠️ El precio del Nido Cripto %1 cambió a %2 BNB y no se envió ningún pago. Revisa "
                           "el nuevo precio y confirma otra vez si deseas pagar.")
                .arg(nido)
                .arg(chain::formatBnb(chain::weiToBnb(outcome.price), 3)),
            8000);
        break;
    case Kind::Failed: {
        QString text = outcome.message;
        // Drops the 11 characters of the prefix, so "Exception: sin saldo" is shown as "sin
        // saldo".
        if (text.startsWith(QStringLiteral("Exception: ")))
            text = text.mid(11);
        say(text, 4000);
        break;
    }
    case Kind::Cancelled:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Recovery

void NestPayments::reemplazarPago(int nido, bool cancelar)
{
    if (m_flowRunning || !m_configured)
        return;
    // The task object can be discarded: a QCoro coroutine starts at once and keeps running after
    // its Task is destroyed.
    auto task = replacementTask(nido, cancelar);
    Q_UNUSED(task)
}

QCoro::Task<> NestPayments::replacementTask(int nido, bool cancelar)
{
    const auto alive = m_life.token();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (!client) {
        say(game::paymentRuleMessage(6), 4000);
        co_return;
    }
    m_flowRunning = true;
    const QString payer = m_wallet.publicAddress().toLower();
    const quint64 chainId = static_cast<quint64>(m_endpoints.selectedChainId());
    const auto how = cancelar ? game::Replacement::Cancel : game::Replacement::SpeedUp;
    // The newest of the nest's open payments of this wallet on this chain (a cancellation sent
    // for it does not take its place).
    auto newestPayment = [payer, chainId, nido](const game::TxJournal &journal) {
        std::optional<game::JournalRecord> stuck;
        for (const auto &r : journal.open(game::JournalRecord::Kind::Payment, nido)) {
            if (r.from == payer && r.chainId == chainId && (!stuck || r.time >= stuck->time))
                stuck = r;
        }
        return stuck;
    };
    const auto prepared =
        co_await game::prepareReplacement(client, game::TxJournal::shared(m_wallet.keyring()), newestPayment, how,
                                          game::FeePolicy::forChain(chainId), alive, this);
    using Kind = game::PreparedReplacement::Kind;
    if (!alive || prepared.kind == Kind::Cancelled)
        co_return;
    m_flowRunning = false;
    if (prepared.kind == Kind::NotPending) {
        say(QStringLiteral("✅ Ese pago ya no está pendiente. Vuelve a pulsar el nido."), 5000);
        co_return;
    }
    // Errors starting with the fuel symbol are already written for the player and are shown
    // unchanged. The others are classified and replaced by the matching rule message.
    if (prepared.kind == Kind::Failed) {
        const QString &e = prepared.error;
        say(e.startsWith(QStringLiteral("⛽")) ? e
                                               : game::paymentRuleMessage(rpc::classifyPaymentFailure(e, false)),
            8000);
        co_return;
    }
    // Kept until responderReemplazo() answers. The text below is built from this same quote, so
    // the gas price and fee shown are those handed to the sending step.
    m_replacement = prepared.ready;
    const QString precio = game::formatGwei(prepared.ready.quote.gasPrice);
    const QString texto =
        (cancelar ? QStringLiteral("Se enviará una transferencia de 0 BNB a tu propia billetera con el nonce de tu pago "
                                   "pendiente, a %1 gwei: si la red la confirma primero, el pago no se hará y solo "
                                   "pagas el gas de la transferencia.")
                  : QStringLiteral("Se enviará de nuevo tu pago pendiente con el mismo nonce, a %1 gwei, para que la red "
                                   "lo confirme antes. Solo uno de los dos puede confirmarse: no pagarás dos veces."))
            .arg(precio)
        + QStringLiteral("\n\n") + game::maxFeeLine(prepared.ready.quote.maxFeeWei);
    emit confirmarReemplazo(cancelar ? QStringLiteral("Cancelar pago") : QStringLiteral("Acelerar pago"), texto,
                            cancelar ? QStringLiteral("Cancelar pago") : QStringLiteral("Acelerar"));
}

// A refusal, or an answer arriving while another flow runs, discards the prepared replacement, so
// an old quote cannot be sent by a later answer. A new one then has to be prepared through
// reemplazarPago().
void NestPayments::responderReemplazo(bool ok)
{
    if (!ok || !m_replacement || m_flowRunning) {
        m_replacement.reset();
        return;
    }
    auto task = sendReplacementTask();
    Q_UNUSED(task)
}

// Requires m_replacement to hold a value, which responderReemplazo() checks just before the call.
QCoro::Task<> NestPayments::sendReplacementTask()
{
    const auto alive = m_life.token();
    // Copied and then cleared before the first await, so a second answer finds nothing to send and
    // the quote is used once. A missing client uses it up too.
    const game::ReadyReplacement r = *m_replacement;
    m_replacement.reset();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (!client) {
        say(game::paymentRuleMessage(6), 4000);
        co_return;
    }
    m_flowRunning = true;
    const game::SendOutcome sent = co_await game::sendReplacement(client, game::TxJournal::shared(m_wallet.keyring()),
                                                                  r.record, r.how, r.quote, m_wallet.keyring(), this);
    if (!alive)
        co_return;
    m_flowRunning = false;
    // The three texts are, in order, for a failed send (%1 takes the reason), a sent cancellation
    // and a sent speed-up. An empty result means there is nothing to tell the player.
    const QString text = game::replacementSentMessage(
        sent, r.how,
        {QStringLiteral("⚠️ No se pudo enviar el reemplazo: %1. Tu pago anterior sigue pendiente."),
         QStringLiteral("⏳ Cancelación enviada. Vuelve a pulsar el nido en unos momentos para ver cuál de las dos "
                        "confirmó la red."),
         QStringLiteral("⏳ Pago acelerado enviado. Vuelve a pulsar el nido en unos momentos para seguir con tu Hash.")});
    if (!text.isEmpty())
        say(text, 8000);
}

QCoro::Task<> NestPayments::recover()
{
    // Every open payment of the journal, in the background: a mined one's hash enters the
    // ledger; nothing is shown unless one is recovered.
    const auto alive = m_life.token();
    // The once-only flag is set after these tests, so a call made before the wallet address or the
    // client exists does not use up the single run.
    if (!m_configured || m_wallet.publicAddress().isEmpty() || !m_endpoints.client() || m_recoveryStarted)
        co_return;
    m_recoveryStarted = true;
    // Nest 0 asks for all nests, where options() passes one nest's number. m_flowRunning is left
    // alone, so this background work does not block a press.
    const auto recovery = co_await game::recoverPayments(paymentSetup(alive), 0, this);
    if (!alive)
        co_return;
    // Entries too: reverted and dead ones leave the journal; a mined one waits for its basket.
    co_await game::settleEntries(m_endpoints.client(), game::TxJournal::shared(m_wallet.keyring()),
                                 m_wallet.publicAddress(), static_cast<quint64>(m_endpoints.selectedChainId()), this);
    if (!alive)
        co_return;
    // And the cancellations of stuck transactions, once mined or dead.
    co_await game::settleCancels(m_endpoints.client(), game::TxJournal::shared(m_wallet.keyring()),
                                 m_wallet.publicAddress(), static_cast<quint64>(m_endpoints.selectedChainId()), this);
    if (!alive)
        co_return;
    // Announced only after all three settling steps, so a recovered hash is told to the views once
    // the last of them has finished.
    if (!recovery.recovered.isEmpty()) {
        emit ledgerChanged();
        say(QStringLiteral("✅ Se recuperó un Hash de pago que quedó pendiente. Pulsa su nido para entrar con él."),
            8000);
    }
}

} // namespace zumbelo::session

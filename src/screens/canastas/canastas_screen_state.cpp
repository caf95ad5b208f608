/*
 * Runs the baskets screen on one thread as a set of coroutines that share a busy flag, a lifetime
 * token and a chain client. start() must come after the opening values are set; it builds the
 * client and contract, then launches the key and welcome flag reads without waiting for them. A
 * tap goes through entrarCanasta, which hands a filled setup to an entry run and turns its outcome
 * into signals for the QML side. An entry left pending can continue into the replacement steps:
 * prepare, ask, send. After each suspension the token is tested before members are touched,
 * because the screen may be gone by then.
 */
#include "screens/canastas/canastas_screen_state.h"

#include "app/shell/ui_clock.h"
#include "chain/abi.h"
#include "chain/hex.h"
#include "core/config.h"
#include "game/await.h"
#include "game/balance_watch.h"
#include "game/chain_session.h"
#include "game/contract_records.h"
#include "game/records_read.h"

#include <QDebug>

namespace zumbelo::canastas {

namespace {

// The two keyring entries this screen reads. Its own code writes only the flag, in entendidoTask.
const QString kFlagKey = QStringLiteral("noMostrarMensajeBienvenida");
const QString kKeyKey = QStringLiteral("privateKey");

} // namespace

CanastasScreenState::CanastasScreenState(QObject *parent) : CanastasScreenState(Options{}, parent) {}

// m_clock and m_keyring are initialised from m_opt, not from the moved-from parameter, so m_opt
// must stay declared before them in the class.
CanastasScreenState::CanastasScreenState(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_clock(m_opt.clock ? m_opt.clock : &uiClock()),
      m_keyring(m_opt.keyringService)
{
    game::BalanceWatch::Options b;
    // Both lambdas look the member up when called. The client does not exist until start(), and
    // the wallet address is set after construction, so copies taken here would stay empty.
    b.client = [this] { return m_client.data(); };
    b.address = [this] { return m_walletAddress; };
    b.clock = m_clock;
    m_balance = new game::BalanceWatch(std::move(b), this);
    connect(m_balance, &game::BalanceWatch::balanceChanged, this, &CanastasScreenState::changed);
    connect(m_balance, &game::BalanceWatch::timerChanged, this, &CanastasScreenState::changed);
}

CanastasScreenState::~CanastasScreenState()
{
    // The lifetime closes first, so anything that completes because the balance watch or the
    // client is closing already finds its token dead.
    m_life.close();
    m_balance->close();
    if (m_client)
        m_client->close();
}

void CanastasScreenState::start()
{
    // A second call does nothing, and neither does a call after close(): a closed screen cannot be
    // reopened.
    if (m_started || !m_life.isOpen())
        return;
    m_started = true;
    // 1. The client on the endpoint the nest screen used.
    m_client = game::makeChainClient(m_rpcUrl, m_clock, m_opt.rpcTimeout, this);
    // 2. The contract handle.
    _initContract();
    // 3. The key.
    _loadCredentials();
    // 4. The welcome flag.
    _cargarPreferenciaMensajeBienvenida();
    // 5. The balance at once, then every 60 s.
    m_balance->fetch();
    m_balance->start();
    redraw();
}

void CanastasScreenState::close()
{
    if (!m_life.isOpen())
        return;
    m_life.close();
    m_balance->close();
    if (m_client)
        m_client->close();
    // A confirmation still open gets its "no"; the run then sees the closed screen and ends.
    if (auto answer = std::exchange(m_pendingAnswer, nullptr))
        answer(false);
    // An entry waiting for the key is resumed here, finds its token dead and ends. The list is
    // emptied before the calls, so each waiter runs once.
    for (auto &w : std::exchange(m_credentialWaiters, {}))
        w();
    emit changed();
}

void CanastasScreenState::_initContract()
{
    // On a bad ABI or address the method only logs and returns, leaving m_contract null.
    // hasContract() then reports false and entradaPropia gives up before any read.
    auto abi = chain::Abi::fromJson(m_contractAbi.toUtf8());
    if (!abi) {
        qInfo().noquote() << QStringLiteral("Error al leer la descripción del contrato: %1").arg(abi.errorText());
        return;
    }
    // The address the screen was opened with wins; the configured one is used only when that is
    // empty.
    const QString address =
        m_contractAddressParam.isEmpty() ? AppConfig::current().contractAddress : m_contractAddressParam;
    if (!chain::parseAddress(address)) {
        qInfo().noquote() << QStringLiteral("Dirección de contrato inválida: %1").arg(address);
        return;
    }
    // The ABI is moved out of the result here, so abi must not be used after this line. The handle
    // keeps the lower-case address, which entradaPropia later reads back.
    m_contract = std::make_shared<rpc::Contract>(std::move(*abi), address.toLower(), m_client);
}

QCoro::Task<> CanastasScreenState::_loadCredentials()
{
    const auto alive = m_life.token();
    // A QCoro task runs at once up to its first suspension, so this flag is already set when
    // start() continues. A tap that comes before the reply therefore sees it and queues as a
    // waiter.
    m_credentialsPending = true;
    const auto reply = co_await game::readKey(m_keyring, kKeyKey);
    if (!alive)
        co_return;
    // Cleared before the waiters run, so that from here on a tap goes straight on instead of
    // joining a list nobody will empty again.
    m_credentialsPending = false;
    QString error;
    // A stored value of only blanks counts as no key at all. The other cases are a failed read,
    // which reports the keyring's message, and text that does not parse as a key, which reports
    // the parser's.
    if (reply.status == store::Keyring::Status::NotFound || (reply.ok() && reply.value.trimmed().isEmpty())) {
        error = QStringLiteral("No hay privateKey en Secure Storage");
    } else if (!reply.ok()) {
        error = reply.message();
    } else if (auto key = wallet::PrivateKey::fromHex(reply.value.trimmed())) {
        m_credentialAddress = key->address();
    } else {
        error = key.errorText();
    }
    if (!error.isEmpty()) {
        // Nothing waits for this: it reaches the console only, and the next entry fails.
        qInfo().noquote() << QStringLiteral("No se pudieron cargar las credenciales. Por favor, inténtalo nuevamente. (%1)")
                                 .arg(error);
    }
    // Waiters are released on failure too. Otherwise a queued entry would hang with m_entrando set
    // and the tiles would ignore taps from then on.
    for (auto &w : std::exchange(m_credentialWaiters, {}))
        w();
    redraw();
}

QCoro::Task<> CanastasScreenState::_cargarPreferenciaMensajeBienvenida()
{
    const auto alive = m_life.token();
    const auto reply = co_await game::readKey(m_keyring, kFlagKey);
    if (!alive)
        co_return;
    // A failed read leaves the notice shown.
    if (reply.ok()) {
        // Only the exact text "true" hides the notice. A stored "TRUE" gives m_noVolverAMostrar
        // false and m_mostrarBienvenida true.
        m_noVolverAMostrar = reply.value == QLatin1String("true");
        m_mostrarBienvenida = !m_noVolverAMostrar;
        redraw();
    }
}

void CanastasScreenState::setNoVolverAMostrar(bool v)
{
    // Returning on an unchanged value keeps a two-way QML binding from signalling in a loop. The
    // choice stays in memory until entendido() saves it.
    if (v == m_noVolverAMostrar || !m_life.isOpen())
        return;
    m_noVolverAMostrar = v;
    redraw();
}

void CanastasScreenState::entendido()
{
    // m_savingFlag blocks a second tap while the write is under way, and a notice already hidden
    // has nothing to confirm.
    if (!m_life.isOpen() || m_savingFlag || !m_mostrarBienvenida)
        return;
    entendidoTask();
}

QCoro::Task<> CanastasScreenState::entendidoTask()
{
    const auto alive = m_life.token();
    // With the box unticked nothing is written, so the notice goes at once but only for this
    // screen object.
    if (m_noVolverAMostrar) {
        // Written before the notice goes; a stored "true" is never removed.
        m_savingFlag = true;
        const auto reply = co_await game::writeKey(m_keyring, kFlagKey, QStringLiteral("true"));
        if (!alive)
            co_return;
        m_savingFlag = false;
        // A failed write keeps the notice open. m_savingFlag is already false, so the player can
        // tap again to retry.
        if (!reply.ok()) {
            emit message(QStringLiteral("⚠️ No se pudo guardar tu preferencia: %1").arg(reply.message()), 4000);
            co_return;
        }
    }
    m_mostrarBienvenida = false;
    redraw();
}

void CanastasScreenState::_fetchBalance() { m_balance->fetch(); }

QString CanastasScreenState::balanceText() const { return m_balance->text(); }
std::optional<double> CanastasScreenState::balance() const { return m_balance->balance(); }
bool CanastasScreenState::balanceTimerActive() const { return m_balance->timerActive(); }

QVariantList CanastasScreenState::conteos() const
{
    QVariantList out;
    // Basket n lands at index n - 1. With only basket 3 read, at 7 players, the list is 0, 0, 7
    // and then seven zeros.
    for (int n = 1; n <= 10; ++n)
        out.append(m_jugadores.value(n, 0));
    return out;
}

std::optional<int> CanastasScreenState::jugadoresPorCanasta(int canasta) const
{
    // The lookup by itself would return 0 for a missing basket, so presence is checked first to
    // keep "never read" apart from "read and empty".
    if (!m_jugadores.contains(canasta))
        return std::nullopt;
    return m_jugadores.value(canasta);
}

QString CanastasScreenState::textoConfirmacion(int count)
{
    return QStringLiteral("Participantes: %1/10\n¿Deseas entrar a esta canasta?").arg(count);
}

QString CanastasScreenState::textoConfirmacion(int count, const chain::u256 &maxFeeWei)
{
    return textoConfirmacion(count) + QStringLiteral("\n\n") + game::maxFeeLine(maxFeeWei);
}

void CanastasScreenState::setStatus(bool visible)
{
    // Once the screen is closed the flag keeps its last value and no signal goes out. setProgress
    // follows the same rule.
    if (!m_life.isOpen() || m_statusVisible == visible)
        return;
    m_statusVisible = visible;
    emit dialogsChanged();
}

void CanastasScreenState::setProgress(bool visible)
{
    if (!m_life.isOpen() || m_progressVisible == visible)
        return;
    m_progressVisible = visible;
    emit dialogsChanged();
}

void CanastasScreenState::responderConfirmacion(bool entrar)
{
    // The callback leaves the member before it is called, because the answer may resume the run
    // and lead back into this object. A second tap on the dialog finds nothing to call.
    if (auto answer = std::exchange(m_pendingAnswer, nullptr))
        answer(entrar);
}

void CanastasScreenState::_entrarCanasta(int canasta)
{
    // One entry at a time; the tiles say so while one runs.
    if (!m_life.isOpen() || !m_started || m_entrando || canasta < 1 || canasta > 10)
        return;
    entrarCanasta(canasta);
}

QCoro::Task<> CanastasScreenState::entrarCanasta(int canasta)
{
    const auto alive = m_life.token();
    // Set before the first suspension, so a second tap cannot pass the check in _entrarCanasta
    // while this one waits for the key.
    m_entrando = true;
    m_canastaEnCurso = canasta;
    redraw();

    // A tap while the key is still being read waits for that read.
    if (m_credentialsPending) {
        // The bool only serves to wake the coroutine; its value is ignored. Whether the key was
        // loaded shows in m_credentialAddress, which is empty after a failure.
        co_await game::CallbackAwaitable<bool>(
            this, [this](std::function<void(bool)> done) { m_credentialWaiters.push_back([done] { done(true); }); },
            false);
        if (!alive)
            co_return;
    }

    game::EntrySetup setup;
    setup.client = m_client;
    setup.contract = m_contract;
    // The wallet is the one derived from the stored key, not the address the screen was opened
    // with.
    setup.walletAddress = m_credentialAddress;
    setup.keyring = m_keyring;
    setup.fees = game::FeePolicy::forChain(static_cast<quint64>(m_chainId));
    setup.expectedCoordinator = AppConfig::current().vrfCoordinator;
    setup.nido = m_nido;
    setup.userId = m_userId;
    setup.userIdSignature = m_userIdSignature;
    setup.hashPago = m_hashPago;
    setup.chainId = static_cast<quint64>(m_chainId);
    setup.clock = m_clock;
    setup.alive = alive;
    // The run reports each count through this hook, which feeds conteos(). A call with basket 3
    // and count 7 puts 7 at index 2 of that list.
    setup.hooks.storeCount = [this, alive](int n, int count) {
        if (!alive)
            return;
        m_jugadores.insert(n, count);
        redraw();
    };
    setup.hooks.status = [this](bool open) { setStatus(open); };
    // On a closed screen the answer is an immediate no, so the run is not left waiting for a
    // dialog that will not appear.
    setup.hooks.confirm = [this, alive](int n, int count, chain::u256 maxFee, std::function<void(bool)> answer) {
        if (!alive)
            return answer(false);
        // Stored before confirmar is emitted, since a directly connected slot may answer inside
        // the emit.
        m_pendingAnswer = std::move(answer);
        QString texto = textoConfirmacion(count, maxFee);
        if (const QString aviso = game::overrideWarning(static_cast<quint64>(m_chainId)); !aviso.isEmpty())
            texto += QStringLiteral("\n\n") + aviso;
        emit confirmar(n, QStringLiteral("Canasta %1").arg(n), texto);
    };
    setup.hooks.progress = [this] { setProgress(true); };
    // Applied last, so it can override any field set above.
    if (m_opt.tuneEntry)
        m_opt.tuneEntry(setup);

    // The screen owns the run as its parent. If the screen closes during the wait, the early
    // return leaves the run to be deleted along with it.
    auto *run = new game::EntryRun(std::move(setup), this);
    const game::EntryOutcome outcome = co_await run->run(canasta);
    if (!alive)
        co_return;
    run->deleteLater();
    // A run can end with its question unanswered. Dropping the callback keeps a late tap from
    // calling into a finished run.
    m_pendingAnswer = nullptr;
    setStatus(false);
    // Closed on every way out, before whatever comes next is shown.
    setProgress(false);
    m_entrando = false;
    m_canastaEnCurso = 0;
    redraw();

    switch (outcome.kind) {
    case game::EntryOutcome::Kind::Entered:
        // The keys match those entradaPropia builds, so the incubator gets the same map for a new
        // entry and for one found in the records. Change both together.
        emit abrirIncubadora(QVariantMap{
            {QStringLiteral("rpcUrl"), m_rpcUrl},
            {QStringLiteral("contractAddress"), outcome.contractAddress},
            {QStringLiteral("contractAbi"), m_contractAbi},
            {QStringLiteral("nido"), m_nido},
            {QStringLiteral("canasta"), outcome.canasta},
            {QStringLiteral("numeroJugador"), outcome.numeroJugador},
            {QStringLiteral("bloqueEntrada"), outcome.bloqueEntrada},
            {QStringLiteral("ronda"), outcome.ronda},
            {QStringLiteral("walletAddress"), outcome.walletAddress},
            {QStringLiteral("chainId"), m_chainId},
        });
        break;
    case game::EntryOutcome::Kind::Dialog:
        // Special outcomes are recognised by comparing the whole dialog with the one the game code
        // builds. Dialogs that match neither comparison go to the plain message at the end of the
        // case.
        if (outcome.dialog == game::entryPendingDialog()) {
            // Still unconfirmed: besides waiting, the player may speed it up or cancel it.
            m_canastaPendiente = canasta;
            // m_canastaPendiente is set before this signal because reemplazarEntrada reads it to
            // know which basket to act on.
            emit entradaPendiente(canasta, outcome.dialog.title,
                                  outcome.dialog.message + QStringLiteral("\n\n") + game::replacementOfferText());
            break;
        }
        if (outcome.dialog == game::previousDrawDialog()) {
            // Already in this basket: its draw, when the wallet's own entry log is found. The
            // screen stays busy meanwhile, so no other basket starts an entry under it.
            m_entrando = true;
            m_canastaEnCurso = canasta;
            setStatus(true);
            const auto valores = co_await entradaPropia(canasta);
            if (!alive)
                co_return;
            m_entrando = false;
            m_canastaEnCurso = 0;
            setStatus(false);
            redraw();
            // When the entry is found the incubator opens and the dialog is skipped. When it is
            // not, control falls through and the player sees the dialog that came with the
            // outcome.
            if (valores) {
                emit abrirIncubadora(*valores);
                break;
            }
        }
        if (outcome.row)
            qInfo().noquote() << QStringLiteral("Error al entrar a la canasta %1: %2").arg(canasta).arg(outcome.error);
        emit dialogo(outcome.dialog.title, outcome.dialog.message, outcome.dialog.lightBlue ? azulClaro() : azul());
        break;
    case game::EntryOutcome::Kind::Stopped:
        break;
    }
}

void CanastasScreenState::reemplazarEntrada(bool cancelar)
{
    // Needs an earlier entradaPendiente: until one has named a basket, m_canastaPendiente is 0 and
    // the call does nothing.
    if (!m_life.isOpen() || !m_started || m_entrando || m_canastaPendiente < 1)
        return;
    replacementTask(m_canastaPendiente, cancelar);
}

QCoro::Task<> CanastasScreenState::replacementTask(int canasta, bool cancelar)
{
    const auto alive = m_life.token();
    QPointer<rpc::RpcClient> client = m_client;
    const QString wallet = m_credentialAddress.toLower();
    // Checked before the busy flag is set, so this way out has no state to restore.
    if (!client || wallet.isEmpty()) {
        emit dialogo(game::entryFailureDialog(7).title, game::entryFailureDialog(7).message, azulClaro());
        co_return;
    }
    m_entrando = true;
    m_canastaEnCurso = canasta;
    redraw();
    const quint64 chainId = static_cast<quint64>(m_chainId);
    const int nido = m_nido;
    const auto how = cancelar ? game::Replacement::Cancel : game::Replacement::SpeedUp;
    // Picks the journal record to replace: it must be an entry for this nest and this basket, so a
    // pending entry for basket 3 of another nest does not match. All captures are copies, so the
    // search does not depend on the screen still existing.
    auto stuckEntry = [wallet, chainId, nido, canasta](const game::TxJournal &journal) {
        return game::stuckRecord(journal, wallet, chainId, [nido, canasta](const auto &r) {
            return r.kind == game::JournalRecord::Kind::Entry && r.nido == nido && r.canasta == canasta;
        });
    };
    const auto prepared = co_await game::prepareReplacement(client, game::TxJournal::shared(m_keyring), stuckEntry,
                                                            how, game::FeePolicy::forChain(chainId), alive, this);
    using Kind = game::PreparedReplacement::Kind;
    if (!alive || prepared.kind == Kind::Cancelled)
        co_return;
    // The busy state ends before the player is asked, because responderReemplazo discards the
    // replacement if m_entrando is still set when the answer arrives.
    m_entrando = false;
    m_canastaEnCurso = 0;
    redraw();
    if (prepared.kind == Kind::NotPending) {
        emit message(QStringLiteral("✅ Esa entrada ya no está pendiente. Vuelve a tocar la canasta."), 5000);
        co_return;
    }
    if (prepared.kind == Kind::Failed) {
        const QString &e = prepared.error;
        // The leading symbol tells a fee ceiling error from the rest. That error is shown word for
        // word under its own title, while others are mapped to a row of the failure table and take
        // its title and text.
        if (e.startsWith(QStringLiteral("⛽")))
            emit dialogo(game::feeCeilingDialog(e).title, e, azul());
        else
            emit dialogo(game::entryFailureDialog(game::entryFailureRow(e)).title,
                         game::entryFailureDialog(game::entryFailureRow(e)).message, azul());
        co_return;
    }
    // Kept until the answer arrives, and stored before the signal so that an immediate answer
    // finds it. A newer preparation overwrites an unanswered one.
    m_replacement = prepared.ready;
    emit confirmarReemplazo(cancelar ? QStringLiteral("Cancelar entrada") : QStringLiteral("Acelerar entrada"),
                            game::replacementConfirmationText(how, QStringLiteral("tu entrada pendiente"),
                                                              prepared.ready.quote),
                            cancelar ? QStringLiteral("Cancelar entrada") : QStringLiteral("Acelerar"));
}

void CanastasScreenState::responderReemplazo(bool ok)
{
    // Whatever the reason for not sending, the prepared replacement is dropped. A later yes cannot
    // send it with an old price; reemplazarEntrada has to prepare a new one.
    if (!ok || !m_replacement || m_entrando || !m_life.isOpen()) {
        m_replacement.reset();
        return;
    }
    sendReplacementTask();
}

QCoro::Task<> CanastasScreenState::sendReplacementTask()
{
    const auto alive = m_life.token();
    // Requires a replacement to be present, which responderReemplazo has just checked. Moving it
    // into the coroutine empties the member, so a repeated yes finds nothing and the data outlives
    // the wait.
    const game::ReadyReplacement r = *std::exchange(m_replacement, std::nullopt);
    QPointer<rpc::RpcClient> client = m_client;
    if (!client)
        co_return;
    m_entrando = true;
    // The basket comes from the record being replaced, not from m_canastaPendiente, which a later
    // entry may have changed.
    m_canastaEnCurso = r.record.canasta;
    redraw();
    const game::SendOutcome sent = co_await game::sendReplacement(client, game::TxJournal::shared(m_keyring), r.record,
                                                                  r.how, r.quote, m_keyring, this);
    if (!alive)
        co_return;
    m_entrando = false;
    m_canastaEnCurso = 0;
    redraw();
    const QString text = game::replacementSentMessage(
        sent, r.how,
        {QStringLiteral("⚠️ No se pudo enviar el reemplazo: %1. Tu entrada anterior sigue pendiente."),
         QStringLiteral("⏳ Cancelación enviada. Vuelve a tocar la canasta en unos momentos: si la red la confirmó, tu "
                        "Hash sigue disponible para entrar."),
         QStringLiteral("⏳ Entrada acelerada enviada. Vuelve a tocar la canasta en unos momentos para ver tu número.")});
    // An empty text means there is nothing to tell, so no message bar is shown.
    if (!text.isEmpty())
        emit message(text, 8000);
}

QCoro::Task<std::optional<QVariantMap>> CanastasScreenState::entradaPropia(int canasta)
{
    const auto alive = m_life.token();
    if (!m_contract || !m_client)
        co_return std::nullopt;
    // Prefers the address of the stored key and falls back to the one the screen was opened with
    // when no key could be loaded.
    const QString wallet = (m_credentialAddress.isEmpty() ? m_walletAddress : m_credentialAddress).toLower();
    if (!chain::parseAddress(wallet))
        co_return std::nullopt;
    QPointer<rpc::RpcClient> client = m_client;
    const QString contract = m_contract->address();
    // The wallet's entries as the contract keeps them: the first page, then the newest.
    auto page = [&](quint64 desde) {
        // The captures by reference point at locals in this coroutine's frame, which stay valid
        // across its suspensions. The lambda must not be kept beyond this method.
        return game::records::leerEntradasDe(client, contract, wallet, desde, game::records::kMaximoPagina, client);
    };
    std::optional<EntradaPropia> found;
    QString error;
    auto first = co_await page(0);
    if (!alive)
        co_return std::nullopt;
    if (!first) {
        error = first.errorText();
    } else {
        QList<game::records::EntradaRegistro> entries = first->items;
        // The larger of the two starts avoids reading entries twice. If the first page brought 50
        // of 70 entries and ultimaPaginaDesde gave 20, the second read would start at 50.
        if (first->total > quint64(first->items.size())) {
            // Past the first page: the newest one holds the running round's entry.
            const quint64 desde = std::max<quint64>(game::records::ultimaPaginaDesde(first->total), quint64(first->items.size()));
            const auto last = co_await page(desde);
            if (!alive)
                co_return std::nullopt;
            if (last)
                entries += last->items;
            else
                error = last.errorText();
        }
        found = ultimaEntrada(entries, m_nido, canasta);
    }
    // An error on the second page does not end the search: the entries of the first page have
    // already been examined, and a match among them is still returned.
    if (!error.isEmpty())
        qInfo().noquote() << QStringLiteral("No se pudo leer tu entrada en la canasta %1: %2").arg(canasta).arg(error);
    if (!found)
        co_return std::nullopt;
    // Block and round are passed as double because that is QML's number type. Whole numbers stay
    // exact up to 2^53.
    co_return QVariantMap{
        {QStringLiteral("rpcUrl"), m_rpcUrl},
        {QStringLiteral("contractAddress"), contract},
        {QStringLiteral("contractAbi"), m_contractAbi},
        {QStringLiteral("nido"), m_nido},
        {QStringLiteral("canasta"), canasta},
        {QStringLiteral("numeroJugador"), found->numero},
        {QStringLiteral("bloqueEntrada"), static_cast<double>(found->bloque)},
        {QStringLiteral("ronda"), static_cast<double>(found->ronda)},
        {QStringLiteral("walletAddress"), wallet},
        {QStringLiteral("chainId"), m_chainId},
    };
}

// One pass keeps the match with the highest round, so the order of the list does not matter
// between different rounds. The comparison is strict: for rounds 4, 7 and 7 the first 7 is kept.
// An empty list or one without a match gives no value.
std::optional<CanastasScreenState::EntradaPropia> CanastasScreenState::ultimaEntrada(
    const QList<game::records::EntradaRegistro> &entradas, int nido, int canasta)
{
    std::optional<EntradaPropia> mejor;
    for (const auto &e : entradas) {
        if (e.nido != nido || e.canasta != canasta)
            continue;
        if (!mejor || e.ronda > mejor->ronda)
            mejor = EntradaPropia{e.numero, e.bloque, e.ronda};
    }
    return mejor;
}

} // namespace zumbelo::canastas

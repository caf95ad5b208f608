/*
 * Ties the nest screen to a session's wallet and endpoint models and to the helpers it creates for
 * balance, payments, draws, money out and earlier contracts. Getters read through to those objects
 * and their change signals are passed on as the screen's own, so little is stored here beyond the
 * add-endpoint form and a few flags. start() loads the wallet and sets up the endpoint; the end of
 * the wallet load and a ready client each lead to recovering paid hashes and opening the draws.
 * close(), which the destructor also calls, is final: it closes the helpers and detaches from both
 * models, and start() does nothing afterwards.
 */
#include "screens/nido/nido_screen_state.h"

#include "app/shell/ui_clock.h"
#include "game/balance_watch.h"
#include "game/hash_ledger.h"
#include "session/draw_book.h"
#include "core/config.h"
#include "session/earlier_contracts.h"
#include "session/money_out.h"
#include "session/nest_payments.h"
#include "session/session.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zumbelo::nido {

namespace {

// A session of the state's own, from the test's options (none when one is given).
std::unique_ptr<session::Session> ownSession(const NidoScreenState::Options &o)
{
    // Exactly one of o.session and the returned session is non-null, and the constructor relies on
    // that when it picks where the wallet and endpoint models come from.
    if (o.session)
        return nullptr;
    session::Session::Options s;
    s.keyringService = o.keyringService;
    s.preferencesFile = o.preferencesFile;
    s.abiPath = o.abiPath;
    // The pointer is copied into the lambda, so the options need not outlive this call. With no
    // clock given, uiClock() is looked up when the session asks for it, not here.
    s.clock = [clock = o.clock] { return clock ? clock : &uiClock(); };
    s.rpcTimeout = o.rpcTimeout;
    s.lockQuery = o.lockQuery;
    return std::make_unique<session::Session>(std::move(s));
}

// Options for the screen's default constructor: the session is the process-wide one, so
// ownSession() creates nothing, and the other options keep their defaults.
NidoScreenState::Options sharedSession()
{
    NidoScreenState::Options o;
    o.session = &session::Session::shared([] { return &uiClock(); });
    return o;
}

// One shape for an endpoint handed to QML, shared by selectedRpcVariant() and rpcListVariant(), so
// the selected entry and the list entries are read with the same keys.
QVariantMap endpointMap(const RpcEndpoint &e)
{
    return {{QStringLiteral("url"), e.url}, {QStringLiteral("chainId"), e.chainId}};
}

} // namespace

NidoScreenState::NidoScreenState(QObject *parent) : NidoScreenState(sharedSession(), parent) {}

// The initialisers depend on each other: the clock and the own session read m_opt, and the two
// models come from m_ownSession when no session is given. Members are initialised in declaration
// order, so the header must keep m_opt first and m_ownSession ahead of m_wallet and m_endpoints.
NidoScreenState::NidoScreenState(Options options, QObject *parent)
    : QObject(parent),
      m_opt(std::move(options)),
      m_clock(m_opt.clock ? m_opt.clock : &uiClock()),
      m_ownSession(ownSession(m_opt)),
      m_wallet((m_opt.session ? m_opt.session : m_ownSession.get())->wallet()),
      m_endpoints((m_opt.session ? m_opt.session : m_ownSession.get())->endpoints())
{
    // The two values returned by attach() identify this screen to the shared models. Handlers
    // compare them through isCurrent() before acting, and close() gives them back with detach().
    m_walletUse = m_wallet.attach();
    m_endpointUse = m_endpoints.attach();
    m_nests = new session::NestPayments(m_wallet, m_endpoints, m_opt.contractAddress, m_clock, this);

    game::BalanceWatch::Options balance;
    // Client and address are passed as functions, so a later change of endpoint or wallet is seen
    // without rebuilding the watch. The client can be null, see chainClient().
    balance.client = [this] { return chainClient(); };
    balance.address = [this] { return publicAddress(); };
    balance.clock = m_clock;
    balance.stopWithoutAddress = true;   // no wallet yet: nothing starts it again on this screen
    m_balanceWatch = new game::BalanceWatch(std::move(balance), this);
    m_draws = new session::DrawBook(this);
    connectModels();
    // Money out: its messages on the bar, the balance read again after an exit, the credit read
    // once the wallet or the endpoint is ready.
    m_moneyOut = new session::MoneyOut(m_wallet, m_endpoints, m_opt.contractAddress, m_clock, this);
    connect(m_moneyOut, &session::MoneyOut::message, this, &NidoScreenState::showMessage);
    // The address is read when the exit ends, not when the connection is made, so the balance
    // fetched is that of the wallet loaded by then.
    connect(m_moneyOut, &session::MoneyOut::salidaTerminada, this, [this] { _fetchBalance(publicAddress()); });
    connect(&m_endpoints, &session::EndpointModel::clientReady, m_moneyOut, &session::MoneyOut::actualizar);
    // Only a new address asks again: the record changes four times or more while it loads (each
    // field, then walletLoaded), and each read would otherwise go to the endpoint.
    connect(&m_wallet, &session::WalletModel::recordChanged, m_moneyOut, [this, last = QString()]() mutable {
        // The captured last address starts empty, so changes before there is an address are
        // skipped too. For a record going empty, A, A, A, only the first A leads to a read; a
        // change to B leads to one more.
        if (publicAddress() == last)
            return;
        last = publicAddress();
        m_moneyOut->actualizar();
    });
    // The same for what earlier contracts still hold for the wallet.
    m_earlier = new session::EarlierContracts(m_wallet, m_endpoints, AppConfig::current().previousContracts, m_clock, this);
    connect(m_earlier, &session::EarlierContracts::message, this, &NidoScreenState::showMessage);
    connect(m_earlier, &session::EarlierContracts::salidaTerminada, this, [this] { _fetchBalance(publicAddress()); });
    connect(&m_endpoints, &session::EndpointModel::clientReady, m_earlier, &session::EarlierContracts::actualizar);
    // This connection keeps its own last address, separate from the one above, so each helper is
    // refreshed once for a new address whatever the other has done.
    connect(&m_wallet, &session::WalletModel::recordChanged, m_earlier, [this, last = QString()]() mutable {
        if (publicAddress() == last)
            return;
        last = publicAddress();
        m_earlier->actualizar();
    });
}

QObject *NidoScreenState::moneyOutObject() const { return m_moneyOut; }
QObject *NidoScreenState::earlierContractsObject() const { return m_earlier; }
QObject *NidoScreenState::paymentsObject() const { return m_nests; }

// Members, including a session of the screen's own, are destroyed before the QObject base deletes
// the child helpers that were given its models. Closing here makes the helpers stop and detaches
// the screen while those models still exist.
NidoScreenState::~NidoScreenState() { close(); }

// Must run after m_nests, m_balanceWatch and m_draws are created, since it connects to their
// signals. Plain change signals are forwarded as they come; the wallet and endpoint handlers that
// start work or show a message first check that this screen's attachment is the current one.
void NidoScreenState::connectModels()
{
    using session::EndpointModel;
    using session::NestPayments;
    using session::WalletModel;
    connect(m_balanceWatch, &game::BalanceWatch::balanceChanged, this, &NidoScreenState::balanceChanged);
    connect(m_balanceWatch, &game::BalanceWatch::timerChanged, this, &NidoScreenState::balanceTimerChanged);

    connect(&m_wallet, &WalletModel::recordChanged, this, &NidoScreenState::walletChanged);
    connect(&m_wallet, &WalletModel::busyChanged, this, &NidoScreenState::busyChanged);
    connect(&m_wallet, &WalletModel::secretsChanged, this, &NidoScreenState::secretsChanged);
    connect(&m_wallet, &WalletModel::ledgerChanged, this, &NidoScreenState::ledgerChanged);
    // The model may be shared, so its signals reach each state connected to it. The check keeps a
    // screen that is no longer current from fetching a balance for a wallet created elsewhere.
    connect(&m_wallet, &WalletModel::created, this, [this] {
        if (m_wallet.isCurrent(m_walletUse))
            _fetchBalance(publicAddress());
    });
    connect(&m_wallet, &WalletModel::message, this, [this](const QString &text, int ms) {
        if (m_wallet.isCurrent(m_walletUse))
            showMessage(text, ms);
    });

    connect(&m_endpoints, &EndpointModel::listChanged, this, &NidoScreenState::rpcListChanged);
    connect(&m_endpoints, &EndpointModel::selectionChanged, this, &NidoScreenState::selectionChanged);
    // Runs each time a client becomes ready, so prices are read again after a change of endpoint.
    // recover() and the draw opening are also called from finishLoad(), because the wallet and the
    // endpoint start independently and either can be ready last.
    connect(&m_endpoints, &EndpointModel::clientReady, this, [this] {
        if (!m_endpoints.isCurrent(m_endpointUse))
            return;
        m_nests->fetchPrices();
        m_nests->recover();
        session::openForNest(*m_draws, m_wallet, m_endpoints, *m_nests, m_opt.preferencesFile);
    });
    connect(&m_endpoints, &EndpointModel::sugerenciaChanged, this, &NidoScreenState::sugerenciaRpcChanged);
    connect(&m_wallet, &WalletModel::restored, this, [this] {
        if (!m_wallet.isCurrent(m_walletUse))
            return;
        showMessage(QStringLiteral("✅ Billetera restaurada: %1").arg(publicAddress()), 5000);
        _fetchBalance(publicAddress());
        // The restored wallet's paid hashes and draws are looked for at once, as at an opening.
        m_nests->recover();
        openDrawsAgain();
    });
    // Runs the opening that openDrawsAgain() put off. The flag is cleared before the call because
    // openForNest() may change the running state and re-enter this handler, which would otherwise
    // start yet another opening.
    connect(m_draws, &session::DrawBook::runningChanged, this, [this] {
        if (!m_draws->running() && m_drawsAgain) {
            m_drawsAgain = false;
            session::openForNest(*m_draws, m_wallet, m_endpoints, *m_nests, m_opt.preferencesFile);
        }
    });
    connect(&m_endpoints, &EndpointModel::message, this, [this](const QString &text, int ms) {
        if (m_endpoints.isCurrent(m_endpointUse))
            showMessage(text, ms);
    });

    connect(m_nests, &NestPayments::pricesChanged, this, &NidoScreenState::preciosChanged);
    connect(m_nests, &NestPayments::ledgerChanged, this, &NidoScreenState::ledgerChanged);
    connect(m_nests, &NestPayments::progressChanged, this, &NidoScreenState::progressChanged);
    connect(m_nests, &NestPayments::message, this, &NidoScreenState::showMessage);
    connect(m_nests, &NestPayments::opcionesNido, this, &NidoScreenState::opcionesNido);
    connect(m_nests, &NestPayments::confirmarPago, this, &NidoScreenState::confirmarPago);
    connect(m_nests, &NestPayments::ingresarHash, this, &NidoScreenState::ingresarHash);
    connect(m_nests, &NestPayments::pagoConfirmado, this, &NidoScreenState::pagoConfirmado);
    connect(m_nests, &NestPayments::abrirCanastas, this, &NidoScreenState::abrirCanastas);
    // Paid hashes found on the chain and added to the ledger: one message bar.
    connect(m_draws, &session::DrawBook::hashesRecovered, this, [this](const QStringList &added) {
        // The ledger signal goes first, so the views refresh before the message that speaks of the
        // new hashes. After close() the message is dropped by showMessage(), while the signal is
        // not held back.
        emit ledgerChanged();
        showMessage(session::recoveredHashesText(added), 6000);
    });
}

// The wish for another opening is a flag, not a count: two restores during one running opening
// lead to a single further one, which uses the wallet as it is by then.
void NidoScreenState::openDrawsAgain()
{
    // An opening under way reads for the wallet it started with: the next one follows it.
    if (m_draws->running())
        m_drawsAgain = true;
    else
        session::openForNest(*m_draws, m_wallet, m_endpoints, *m_nests, m_opt.preferencesFile);
}

// The helpers' messages pass through here as well as the screen's own, so this one check silences
// them all once the screen is closed.
void NidoScreenState::showMessage(const QString &text, int ms)
{
    if (m_life.isOpen())
        emit message(text, ms);
}

// The constructor only builds and connects; loading begins here. m_started is never reset, so
// repeated calls do nothing, and neither does a call after close().
void NidoScreenState::start()
{
    if (m_started || !m_life.isOpen())
        return;
    m_started = true;
    _loadWalletData();
    _initializeRpcAndClient();
    _startBalanceAutoRefresh();
    _loadRpcList();
}

// Safe to repeat: only the first call passes the check. m_life is closed before anything else, so
// callbacks and messages set off by the steps below already find the screen closed. The helpers
// are closed before the models are detached, as they work through them, and openChanged comes
// last, when everything has been let go.
void NidoScreenState::close()
{
    if (!m_life.isOpen())
        return;
    m_life.close();
    m_nests->close();
    m_draws->close();
    m_moneyOut->close();
    m_earlier->close();
    m_balanceWatch->close();
    m_wallet.detach(m_walletUse);
    m_endpoints.detach(m_endpointUse);
    emit openChanged();
}

// ---------------------------------------------------------------------------------------
// Wallet

void NidoScreenState::_loadWalletData()
{
    // The load can end after the screen is gone, so the callback holds a life token and tests it
    // before touching any member. A failed read stops here, without a balance fetch or
    // finishLoad().
    m_wallet.load([this, alive = m_life.token()](bool read) {
        if (!alive || !read)
            return;
        // With an address, finishLoad() waits for the balance fetch to end; without one there is
        // nothing to fetch and it runs at once. The token is tested again in the inner callback,
        // since the screen may close while the balance is being read.
        if (const QString address = publicAddress(); !address.isEmpty())
            _fetchBalance(address, [this, alive] {
                if (alive)
                    finishLoad();
            });
        else
            finishLoad();
    });
}

// The wallet model finishes its load first, so that recover() and the draw opening, which both
// work from the wallet, see it in its final state.
void NidoScreenState::finishLoad()
{
    m_wallet.finishLoad();
    m_nests->recover();
    session::openForNest(*m_draws, m_wallet, m_endpoints, *m_nests, m_opt.preferencesFile);
}

void NidoScreenState::generateWallet() { m_wallet.generate(); }

void NidoScreenState::_saveWalletData(std::function<void(Result<void>)> done) { m_wallet.save(std::move(done)); }

QString NidoScreenState::mnemonic() const { return m_wallet.mnemonic(); }
QString NidoScreenState::privateKey() const { return m_wallet.privateKey(); }
QString NidoScreenState::publicAddress() const { return m_wallet.publicAddress(); }
QString NidoScreenState::userId() const { return m_wallet.userId(); }
QString NidoScreenState::userIdSignature() const { return m_wallet.userIdSignature(); }
bool NidoScreenState::walletLoaded() const { return m_wallet.walletLoaded(); }
bool NidoScreenState::isLoading() const { return m_wallet.isLoading(); }
bool NidoScreenState::isGenerating() const { return m_wallet.isGenerating(); }
// A missing ABI and an empty one both come out as an empty string here; hasContractAbi() tells
// them apart.
QString NidoScreenState::contractAbi() const { return m_wallet.contractAbi().value_or(QString()); }
bool NidoScreenState::hasContractAbi() const { return m_wallet.contractAbi().has_value(); }
bool NidoScreenState::showMnemonic() const { return m_wallet.showMnemonic(); }
bool NidoScreenState::showPrivateKey() const { return m_wallet.showPrivateKey(); }
void NidoScreenState::setShowMnemonic(bool v) { m_wallet.setShowMnemonic(v); }
void NidoScreenState::setShowPrivateKey(bool v) { m_wallet.setShowPrivateKey(v); }
void NidoScreenState::ocultarSecretos() { m_wallet.hideSecrets(); }
void NidoScreenState::copiarSecreto(const QString &text) { m_wallet.copySecret(text); }
// Gives a reference, not a copy: a caller that needs the entries beyond a ledger change has to
// copy them.
const game::PaymentLedger &NidoScreenState::paymentHashes() const { return m_wallet.ledger()->entries(); }

// QVariantMap keys are strings, so nest 2 is found under "2". The map is a snapshot; ledgerChanged
// tells when to read it again.
QVariantMap NidoScreenState::paymentHashesMap() const
{
    QVariantMap m;
    for (const auto &[nest, hashes] : paymentHashes())
        m.insert(QString::number(nest), hashes);
    return m;
}

// ---------------------------------------------------------------------------------------
// Endpoints

void NidoScreenState::_loadRpcList() { m_endpoints.loadList(); }
void NidoScreenState::_saveRpcList() { m_endpoints.saveList(); }
void NidoScreenState::_initializeRpcAndClient() { m_endpoints.initialize(); }
void NidoScreenState::_updateRpc(const QString &url, const QString &chainId) { m_endpoints.select(url, chainId); }
void NidoScreenState::elegirRpc(const QString &url) { m_endpoints.choose(url); }
void NidoScreenState::eliminarRpc(int index) { m_endpoints.remove(index); }

// When the model refuses the endpoint the typed text stays in the form, so it can be corrected.
// The form is emptied only after a successful add.
bool NidoScreenState::guardarRpc()
{
    if (!m_endpoints.add(m_addUrl, m_addChainId))
        return false;
    cancelarAgregarRpc();
    return true;
}

// Also the clean-up step of guardarRpc(). The signal is sent even if both fields were already
// empty.
void NidoScreenState::cancelarAgregarRpc()
{
    m_addUrl.clear();
    m_addChainId.clear();
    emit addFieldsChanged();
}

void NidoScreenState::setAddUrlText(const QString &v)
{
    // Signalling only on a real change keeps a two-way QML binding from looping when the field
    // writes back the value it was just given. Both fields share one signal.
    if (v != m_addUrl) {
        m_addUrl = v;
        emit addFieldsChanged();
    }
}

void NidoScreenState::setAddChainIdText(const QString &v)
{
    if (v != m_addChainId) {
        m_addChainId = v;
        emit addFieldsChanged();
    }
}

// Null when this screen's attachment is not the current one, so callers must check it. Ask again
// for each use rather than keeping the pointer, because the endpoint can change in between.
rpc::RpcClient *NidoScreenState::chainClient() const
{
    return m_endpoints.isCurrent(m_endpointUse) ? m_endpoints.client() : nullptr;
}
std::optional<RpcEndpoint> NidoScreenState::selectedRpc() const { return m_endpoints.selected(); }
QString NidoScreenState::selectedRpcUrl() const { return m_endpoints.selectedUrl(); }
int NidoScreenState::selectedChainId() const { return m_endpoints.selectedChainId(); }
const QList<RpcEndpoint> &NidoScreenState::rpcList() const { return m_endpoints.list(); }
bool NidoScreenState::rpcListLoaded() const { return m_endpoints.listLoaded(); }

QVariant NidoScreenState::selectedRpcVariant() const
{
    const auto selected = selectedRpc();
    // With nothing selected the result is an invalid QVariant, which QML sees as undefined.
    return selected ? QVariant(endpointMap(*selected)) : QVariant();
}

QVariantList NidoScreenState::rpcListVariant() const
{
    QVariantList out;
    for (const RpcEndpoint &e : rpcList())
        out.append(endpointMap(e));
    return out;
}

// Keeps the order of rpcListVariant(), so the same index names the same endpoint in both.
QStringList NidoScreenState::rpcUrls() const
{
    QStringList out;
    for (const RpcEndpoint &e : rpcList())
        out.append(e.url);
    return out;
}

// ---------------------------------------------------------------------------------------
// Balance

void NidoScreenState::_fetchBalance(const QString &address) { _fetchBalance(address, [] {}); }

// A non-empty done is called even when the screen is closed: then at once, before this returns,
// and without a fetch. Callers that touch the screen in it must test their own life token, as
// _loadWalletData() does.
void NidoScreenState::_fetchBalance(const QString &address, std::function<void()> done)
{
    if (!m_life.isOpen())
        return done ? done() : void();
    m_balanceWatch->fetch(address, std::move(done));
}

void NidoScreenState::_startBalanceAutoRefresh()
{
    if (m_life.isOpen())
        m_balanceWatch->start();
}

std::optional<double> NidoScreenState::balance() const { return m_balanceWatch->balance(); }
QString NidoScreenState::balanceText() const { return m_balanceWatch->text(); }
bool NidoScreenState::balanceTimerActive() const { return m_balanceWatch->timerActive(); }

// ---------------------------------------------------------------------------------------
// Contract, prices and nests

QString NidoScreenState::contractAddress() const { return m_nests->contractAddress(); }
bool NidoScreenState::contratoConfigurado() const { return m_nests->contractConfigured(); }
void NidoScreenState::_fetchPreciosVisuales() { m_nests->fetchPrices(); }
chain::u256 NidoScreenState::precioWei(int nido) const { return m_nests->precioWei(nido); }
std::optional<double> NidoScreenState::precioVisual(int nido) const { return m_nests->precioVisual(nido); }
QVariantMap NidoScreenState::preciosVisualesMap() const { return m_nests->preciosVisualesMap(); }
// The nido:: qualifier reaches the namespace's free function; without it the member of the same
// name would be found first and hide it.
QString NidoScreenState::nestLabel(const QString &name, int nido) const { return nido::nestLabel(name, precioVisual(nido)); }

void NidoScreenState::_mostrarOpcionesNido(int nido, const QString &nombre) { m_nests->press(nido, nombre); }
// Hands back the task of NestPayments, so a caller can await the end of the flow;
// _mostrarOpcionesNido() goes through press() and returns nothing to wait on.
// procesarPagoYMostrarHash() and _procesarPagoYMostrarHash() differ in the same way.
QCoro::Task<> NidoScreenState::mostrarOpcionesNido(int nido, QString nombre) { return m_nests->options(nido, std::move(nombre)); }
QCoro::Task<> NidoScreenState::_verificarHashesDelNido(int nido) { return m_nests->checkLedger(nido); }
void NidoScreenState::_mostrarDialogoConfirmarPago(int nido, const QString &nombre) { m_nests->askConfirmation(nido, nombre); }
void NidoScreenState::_mostrarDialogoIngresarHash(int nido, const QString &initial) { m_nests->askHash(nido, initial); }
bool NidoScreenState::entrarConHash(int nido, const QString &text) { return m_nests->enterWithHash(nido, text); }
void NidoScreenState::_procesarPagoYMostrarHash(int nido) { m_nests->pay(nido); }
QCoro::Task<> NidoScreenState::procesarPagoYMostrarHash(int nido) { return m_nests->payTask(nido); }
QVariantMap NidoScreenState::valoresCanastas(int nido, const QString &hashPago) const { return m_nests->valoresCanastas(nido, hashPago); }

QVariantMap NidoScreenState::valoresSorteos() const
{
    QVariantMap precios;
    // Prices travel as decimal text under "1", "2" and "3". A JavaScript number is exact only up
    // to 2^53, about 9·10^15, and an amount of 10^18 wei is already beyond that.
    for (int n = 1; n <= 3; ++n)
        precios.insert(QString::number(n), chain::toDecimal(precioWei(n)));
    return {{QStringLiteral("rpcUrl"), selectedRpcUrl()},
            {QStringLiteral("contractAddress"), contractAddress()},
            {QStringLiteral("contractAbi"), contractAbi()},
            {QStringLiteral("walletAddress"), publicAddress()},
            {QStringLiteral("chainId"), selectedChainId()},
            {QStringLiteral("precios"), precios}};
}
bool NidoScreenState::progressVisible() const { return m_nests->progressVisible(); }
QString NidoScreenState::progressTitle() const { return m_nests->progressTitle(); }
QString NidoScreenState::progressText() const { return m_nests->progressText(); }

void NidoScreenState::continuarConHash(int nido, const QString &hash, bool copiar)
{
    // Checked before the copy, so with the screen closed or no contract configured the clipboard
    // stays untouched as well.
    if (!m_life.isOpen() || !contratoConfigurado())
        return;
    if (copiar)
        _copyToClipboard(hash);
    m_nests->continueWithHash(nido, hash);
}

// ---------------------------------------------------------------------------------------
// Clipboard

void NidoScreenState::_copyToClipboard(const QString &text)
{
    if (auto *cb = QGuiApplication::clipboard())
        cb->setText(text);
    showMessage(QStringLiteral("Copiado al portapapeles"), 4000);
}

// Does not go through _copyToClipboard(), which would put its own general message on the bar
// besides this one.
void NidoScreenState::copyContract()
{
    if (auto *cb = QGuiApplication::clipboard())
        cb->setText(contractAddress());
    showMessage(QStringLiteral("Contrato copiado al portapapeles"), 4000);
}

// ---------------------------------------------------------------------------------------
// Restoring a wallet and the endpoint health hint

namespace {

// Common result of revisarFrase() and restaurarBilletera(), so the dialog reads both in the same
// way. Only Kind::Ok sets "ok"; for other kinds the message says what is wrong.
QVariantMap restoreCheckMap(const wallet::RestorePhraseCheck &check)
{
    QVariantList positions, suggestions;
    for (int p : check.unknownWords)
        positions.append(p);
    for (const QStringList &s : check.suggestions)
        suggestions.append(s);
    return {{QStringLiteral("ok"), check.kind == wallet::RestorePhraseCheck::Kind::Ok},
            {QStringLiteral("mensaje"), check.message},
            {QStringLiteral("posiciones"), positions},
            {QStringLiteral("sugerencias"), suggestions}};
}

} // namespace

// Only checks the phrase and leaves the wallet as it is, so it can be called while the phrase is
// still being typed.
QVariantMap NidoScreenState::revisarFrase(const QString &frase) const
{
    return restoreCheckMap(wallet::checkRestorePhrase(frase));
}

// The map carries the outcome of the phrase check. What follows a restore, that is the message,
// the balance, the paid hashes and the draws, hangs on the model's restored signal in
// connectModels(), not on this return value.
QVariantMap NidoScreenState::restaurarBilletera(const QString &frase)
{
    return restoreCheckMap(m_wallet.restore(frase));
}

QString NidoScreenState::sugerenciaRpc() const { return m_endpoints.sugerenciaRpc(); }

QString NidoScreenState::mensajeSugerenciaRpc() const { return m_endpoints.mensajeSugerenciaRpc(); }

// Acts on the player's press; until then the hint leaves the selection alone. With no hint, or one
// that matches no listed endpoint, nothing changes.
void NidoScreenState::usarRpcSugerido()
{
    const QString hint = m_endpoints.sugerenciaRpc();
    if (hint.isEmpty())
        return;
    for (const RpcEndpoint &e : m_endpoints.list()) {
        // The hint is compared with each URL in normalised form, but choose() gets the URL as it
        // stands in the list, so a difference in spelling still selects the listed entry.
        // Returning at once also ends the walk over the list before any change choose() makes to
        // it could matter.
        if (normalizarRpcUrl(e.url) == hint)
            return m_endpoints.choose(e.url);
    }
}

} // namespace zumbelo::nido

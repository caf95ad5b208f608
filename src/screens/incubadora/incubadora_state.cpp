/*
 * Extends the draw tracker with what the player needs once a draw is decided or stalls: a desktop
 * notification sent at most once, the text and link that go with a payout message, and a way to
 * take an entry back. The tracker's signals drive it: a winner change leads to the notification,
 * directly for another player's win and after two contract reads for this wallet's. When the timed
 * phases end with no winner, the basket's exit is queried, and its answer decides whether a refund
 * can be requested. Those money steps run through one object created on first use, whose questions
 * and messages are relayed as this class's own signals.
 */
#include "screens/incubadora/incubadora_types.h"

#include "chain/abi.h"
#include "core/config.h"
#include "desktop/desktop_notifier.h"
#include "game/await.h"
#include "game/draw_chain.h"
#include "game/explorer.h"
#include "rpc/contract.h"
#include "session/money_out.h"
#include "session/session.h"
#include "session/wallet_model.h"

#include <QDesktopServices>
#include <QPointer>

namespace zumbelo::incubadora {

desktop::DesktopNotifier &notificadorGanador()
{
    // Created on the first call and never deleted, so every state shares one notifier that
    // outlives the screen which first asked for it.
    static auto *notifier = new desktop::DesktopNotifier(QDBusConnection::sessionBus());
    return *notifier;
}

IncubadoraState::IncubadoraState(QObject *parent) : IncubadoraState(options(), parent) {}

IncubadoraState::IncubadoraState(Options o, QObject *parent) : game::DrawTracker(std::move(o), parent)
{
    connect(this, &DrawTracker::ganadorChanged, this, &IncubadoraState::alCambiarGanador);
    // Both timed phases over and no winner: the draw may have gone unanswered.
    connect(this, &DrawTracker::faseChanged, this, [this] {
        // Once the refund is known to be open, further phase changes don't query again.
        if (temporizadoresFinalizados() && !ganadorEncontrado() && !m_reembolsoAbierto)
            consultarSalida();
    });
    connect(this, &DrawTracker::recursosChanged, this, [this] {
        if (!isOpen() && m_salidas)
            m_salidas->close();
    });
}

game::DrawTracker::Options IncubadoraState::options()
{
    Options o;
    o.clock = &uiClock();
    return o;
}

void IncubadoraState::setChainId(int v)
{
    if (v == m_chainId)
        return;
    m_chainId = v;
    emit parametrosChanged();
}

bool IncubadoraState::ganeYo() const
{
    // Without the empty check, an empty winner address would match an empty wallet. Case is
    // ignored because the same address can be written with mixed-case checksum letters.
    return ganadorEncontrado() && !walletAddress().isEmpty()
           && direccionGanador().compare(walletAddress(), Qt::CaseInsensitive) == 0;
}

QString IncubadoraState::lineaRetiroPagoGanador()
{
    return QStringLiteral("💰 Si el contrato te acreditó un pago pendiente, puedes retirarlo desde el Nido con el "
                          "botón \"Retirar\".");
}

QString IncubadoraState::lineaRetiroReembolso()
{
    return QStringLiteral("💰 Tu reembolso quedó acreditado en el contrato: retíralo desde el Nido con el botón "
                          "\"Retirar\".");
}

QString IncubadoraState::lineaRetiroEntrada()
{
    return QStringLiteral("💰 Tu entrada quedó acreditada en el contrato: retírala desde el Nido con el botón "
                          "\"Retirar\".");
}

QString IncubadoraState::lineaRetiro() const
{
    // Only cases where money may be waiting in the contract get a line. A refund already paid
    // (case 4) or this wallet's own refused prize (case 1) gives an empty string.
    switch (casoMensajePagos()) {
    case 2:
        return lineaRetiroPagoGanador();
    case 3:
        return lineaRetiroReembolso();
    case 5:
        return lineaRetiroEntrada();
    default:
        return {};
    }
}

QUrl IncubadoraState::urlEventos() const
{
    const int caso = casoMensajePagos();
    // Case 5 has a withdrawal line but no link. A chain id of zero or less stops here, since the
    // cast below would turn a negative one into a huge number.
    if ((caso != 2 && caso != 3) || m_chainId <= 0 || AppConfig::current().sandbox)
        return {};
    return game::explorerEventsUrl(static_cast<quint64>(m_chainId), contractAddress());
}

QString IncubadoraState::textoVerEnExplorador() { return game::kVerEnExplorador; }

void IncubadoraState::abrirEventos() const
{
    const QUrl url = urlEventos();
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void IncubadoraState::alCambiarGanador()
{
    // m_premioPedido covers the time the prize is being read, when m_notificado is still false: a
    // second winner change then would otherwise start another read.
    if (!isOpen() || !ganadorEncontrado() || m_notificado || m_premioPedido)
        return;
    if (ganeYo()) {
        // The prize goes with the player's own notification: read it first.
        m_premioPedido = true;
        leerPremioYNotificar();
    } else {
        notificar();
    }
}

QCoro::Task<> IncubadoraState::leerPremioYNotificar()
{
    // The screen can be closed or destroyed during either wait, so after each one self is tested
    // before any member is touched, and then isOpen().
    QPointer<IncubadoraState> self(this);
    auto *drawChain = qobject_cast<game::RpcDrawChain *>(ethClient());
    auto abi = chain::Abi::fromJson(contractAbi().toUtf8());
    if (drawChain && drawChain->client() && abi) {
        rpc::Contract contract(std::move(*abi), contractAddress().toLower(), drawChain->client());
        const auto precio = co_await game::callback<Result<QList<chain::AbiValue>>>(this, [&](auto done) {
            contract.callView(QStringLiteral("precioNido"), {chain::AbiValue::number(chain::u256(nido()))}, done);
        });
        if (!self || !isOpen())
            co_return;
        const auto porcentaje = co_await game::callback<Result<QList<chain::AbiValue>>>(this, [&](auto done) {
            contract.callView(QStringLiteral("PORCENTAJE_GANADOR"), {}, done);
        });
        if (!self || !isOpen())
            co_return;
        // A failed or empty read leaves the prize unset, and the notification still goes out,
        // without an amount.
        if (precio && porcentaje && !precio->isEmpty() && !porcentaje->isEmpty()) {
            const chain::u256 p = precio->first().toNumber();
            const chain::u256 pct = porcentaje->first().toNumber();
            if (p > 0 && pct > 0 && pct <= 100) {
                // Ten entries make the pot. At 0.01 BNB and 90 %, 10^16 * 10 * 90 / 100 = 9 *
                // 10^16, or 0.09 BNB. Dividing last keeps the integer rounding below one unit.
                m_premio = p * 10 * pct / 100;
                emit premioChanged();
            }
        }
    }
    notificar();
}

void IncubadoraState::notificar()
{
    if (m_notificado || !isOpen())
        return;
    // Set before sending, so a notification that fails is reported through the signal but not
    // retried.
    m_notificado = true;
    const bool enviada = notificadorGanador().notifyWinner(nido(), canasta(), numeroGanador(),
                                                           ganeYo() ? m_premio : std::nullopt);
    emit notificacionPedida(enviada);
}

session::MoneyOut *IncubadoraState::salidas()
{
    // Once closed, no new object is made: callers get the existing one or null, and must check.
    if (m_salidas || !isOpen())
        return m_salidas;
    auto &session = session::Session::shared([] { return &uiClock(); });
    // Only the process's own wallet signs, and only for its own entry.
    if (walletAddress().isEmpty()
        || session.wallet().publicAddress().compare(walletAddress(), Qt::CaseInsensitive) != 0)
        return nullptr;
    m_salidas = new session::MoneyOut(session.wallet(), session.endpoints(), contractAddress(), &uiClock(), this);
    connect(m_salidas, &session::MoneyOut::salidaCanasta, this, [this](int n, int c, const QVariantMap &salida) {
        // An answer may arrive after the screen has moved to another basket; it must not change
        // this one's refund state.
        if (!isOpen() || n != nido() || c != canasta())
            return;
        const bool abierta = salida.value(QStringLiteral("estado")).toString() == QLatin1String("abierta");
        if (abierta != m_reembolsoAbierto) {
            m_reembolsoAbierto = abierta;
            emit salidaChanged();
        }
    });
    connect(m_salidas, &session::MoneyOut::ocupadoChanged, this, &IncubadoraState::salidaChanged);
    connect(m_salidas, &session::MoneyOut::confirmar, this, &IncubadoraState::confirmarSalidaCanasta);
    connect(m_salidas, &session::MoneyOut::salidaPendiente, this, &IncubadoraState::salidaPendiente);
    connect(m_salidas, &session::MoneyOut::confirmarReemplazo, this, &IncubadoraState::confirmarReemplazoSalida);
    connect(m_salidas, &session::MoneyOut::message, this, &IncubadoraState::mensaje);
    // A successful exit changes the basket's state, so it is read again; after a failure the
    // refund stays as it was.
    connect(m_salidas, &session::MoneyOut::salidaTerminada, this, [this](int, bool ok) {
        if (ok)
            consultarSalida();
    });
    return m_salidas;
}

bool IncubadoraState::salidaOcupada() const { return m_salidas && m_salidas->ocupado(); }

void IncubadoraState::consultarSalida()
{
    if (auto *s = salidas())
        s->consultarCanasta(nido(), canasta());
}

void IncubadoraState::reembolsarCanasta()
{
    // Needs an earlier consultarSalida() whose answer was "abierta"; until then the request is
    // ignored.
    if (!m_reembolsoAbierto)
        return;
    if (auto *s = salidas())
        s->reembolsarCanasta(nido(), canasta());
}

void IncubadoraState::responderSalida(bool aceptar)
{
    // Uses the member, not salidas(): an answer only makes sense to an object that already asked.
    if (m_salidas)
        m_salidas->responderConfirmacion(aceptar);
}

void IncubadoraState::reemplazarSalida(bool cancelar)
{
    if (m_salidas)
        m_salidas->reemplazarSalida(cancelar);
}

void IncubadoraState::responderReemplazoSalida(bool aceptar)
{
    if (m_salidas)
        m_salidas->responderReemplazo(aceptar);
}

} // namespace zumbelo::incubadora

/*
 * Follows one basket's round from filling to exit, reading the round's record from the chain and
 * turning it into properties and signals. start() finds the round and polls it until it is full;
 * two 60-second phases then run while separate reads look for the winner. The winner is shown once
 * both the phases are over and the winner is known, and the exit countdown that follows emits
 * salirAlNido and closes the tracker. A voided round goes straight to that countdown. Timers and
 * coroutines share the member flags, so they check the Lifetime, m_limpiando and often
 * m_sorteoIniciado again before acting, above all after a wait.
 */
#include "game/draw_tracker.h"

#include "chain/amount.h"
#include "game/await.h"
#include "store/preferences.h"

#include <algorithm>

namespace zumbelo::game {

using chain::u256;
using records::Destino;
using records::EstadoRonda;

namespace {

const QString kPreferenciaAviso = QStringLiteral("noMostrarMensajeBienvenida");

constexpr Millis kTick = 1s;
// Base of a growing pause: _callWithRetry multiplies it by the number of the attempt that has just
// failed.
constexpr Millis kPausaReintento = 2s;
constexpr int kSegundosFase = 60;
constexpr int kSegundosConteo = 30;
// Seconds the final screen stays before leaving; the longer value applies when there is a payout
// or void message to read.
constexpr int kSalidaNormal = 10;
constexpr int kSalidaConMensaje = 30;
constexpr int kCanastaLlena = 10;

// Result given to a caller whose wait ended because the tracker closed, so that it differs from a
// failed read.
Error cancelada() { return makeError(QStringLiteral("Operación cancelada")); }

} // namespace

DrawTracker::DrawTracker(QObject *parent) : DrawTracker(Options{}, parent) {}

// m_clock is initialised from m_opt, and members are initialised in declaration order, so m_opt
// has to stay declared before m_clock.
DrawTracker::DrawTracker(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_clock(m_opt.clock ? m_opt.clock : &Clock::system())
{
}

DrawTracker::~DrawTracker() { close(); }

// ---------------------------------------------------------------------------------------------
// Parameters and plain fields

#define ZUMBELO_PARAM_SETTER(Setter, member, Type)                                                                     \
    void DrawTracker::Setter(Type v)                                                                                   \
    {                                                                                                                  \
        if (parametrosFijos() || member == v)                                                                          \
            return;                                                                                                    \
        member = v;                                                                                                    \
        emit parametrosChanged();                                                                                      \
    }
// A write is dropped without a signal when parametrosFijos() holds or the value is unchanged.
// start() passes the URL and the contract address on and copies m_numeroJugador into m_miNumero,
// so these values have to be set before it.
ZUMBELO_PARAM_SETTER(setRpcUrl, m_rpcUrl, const QString &)
ZUMBELO_PARAM_SETTER(setContractAddress, m_contractAddress, const QString &)
ZUMBELO_PARAM_SETTER(setContractAbi, m_contractAbi, const QString &)
ZUMBELO_PARAM_SETTER(setNido, m_nido, int)
ZUMBELO_PARAM_SETTER(setCanasta, m_canasta, int)
ZUMBELO_PARAM_SETTER(setNumeroJugador, m_numeroJugador, int)
ZUMBELO_PARAM_SETTER(setBloqueEntrada, m_bloqueEntrada, qint64)
ZUMBELO_PARAM_SETTER(setWalletAddress, m_walletAddress, const QString &)
#undef ZUMBELO_PARAM_SETTER

void DrawTracker::setRonda(qint64 v)
{
    // Every negative value becomes -1, meaning that no round was given and arrancar() has to look
    // it up. Round 0 is a valid round.
    v = std::max<qint64>(v, -1);
    if (parametrosFijos() || m_rondaParametro == v)
        return;
    m_rondaParametro = v;
    emit parametrosChanged();
}

// Changes the value in memory only; entendido() is what writes it to the preferences file.
void DrawTracker::setNoVolverAMostrar(bool v)
{
    if (!m_life.isOpen() || m_noVolverAMostrar == v)
        return;
    m_noVolverAMostrar = v;
    emit avisoChanged();
}

void DrawTracker::setScrollController(qreal y)
{
    if (m_scroll == y)
        return;
    m_scroll = y;
    emit scrollControllerChanged();
}

// Signals only on a real change. tickFase() relies on this to choose when the passage through zero
// is announced.
void DrawTracker::setTiempoRestante(int s)
{
    if (m_tiempoRestante == s)
        return;
    m_tiempoRestante = s;
    emit tiempoRestanteChanged();
}

void DrawTracker::setParticipantes(int n)
{
    if (m_participantes == n)
        return;
    m_participantes = n;
    emit participantesChanged();
}

void DrawTracker::setSegundosProximaActualizacion(int s)
{
    if (m_segundosProximaActualizacion == s)
        return;
    m_segundosProximaActualizacion = s;
    emit segundosProximaActualizacionChanged();
}

// Seconds left until a deadline on the monotonic clock, rounded to the nearest. With 58,997 ms or
// 59,002 ms left the result is 59, so a slightly early or late tick shows the same number; below
// 500 ms it is 0. Measuring from the deadline keeps tick delays from adding up.
int DrawTracker::segundosHasta(qint64 finMs) const
{
    const qint64 ms = finMs - m_clock->monotonicMs();
    return ms <= 0 ? 0 : int((ms + 500) / 1000);
}

void DrawTracker::setSegundosSalida(int s)
{
    if (m_segundosSalida == s)
        return;
    m_segundosSalida = s;
    emit segundosSalidaChanged();
}

// Empty until the refund amount has been read from the chain.
QString DrawTracker::reembolsoRecibidoTexto() const
{
    return m_reembolsoRecibido ? chain::toDecimal(*m_reembolsoRecibido) : QString();
}

QString DrawTracker::formatDurationHMS(int seconds)
{
    // Negative input counts as zero: -5 gives "00:00" and 75 gives "01:15".
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString DrawTracker::formatearBnb(const u256 &wei) { return chain::formatearBnb(wei); }

// ---------------------------------------------------------------------------------------------
// Timers

std::shared_ptr<Timer> DrawTracker::periodico(Millis period, std::function<void(Timer &)> tick)
{
    // The callback needs a handle to its own timer, which does not exist until periodic() returns,
    // so it captures an empty cell that is filled just after. The cell holds a weak pointer so the
    // callback does not keep its own timer alive.
    auto propio = std::make_shared<std::weak_ptr<Timer>>();
    auto t = m_clock->periodic(period, this, [this, propio, tick = std::move(tick)] {
        // The lock holds the timer for the whole tick, because a phase tick can reset the member
        // that owns it.
        const auto self = propio->lock();
        if (!self)
            return;
        tick(*self);
        // Announces a timer that was cancelled during its own tick; Timer::cancel() is called
        // directly there, without going through cancelar().
        if (!self->isActive())
            emit recursosChanged();
    });
    *propio = t;
    emit recursosChanged();
    return t;
}

std::shared_ptr<Timer> DrawTracker::unaVez(Millis delay, std::function<void()> fire)
{
    auto t = m_clock->singleShot(delay, this, [this, fire = std::move(fire)] {
        emit recursosChanged();
        fire();
    });
    emit recursosChanged();
    return t;
}

// Clears the pointer and signals only if the timer was still running. When a phase tick has
// already cancelled its timer, this stays silent and periodico() reports the stop.
void DrawTracker::cancelar(std::shared_ptr<Timer> &t)
{
    if (!t)
        return;
    const bool estaba = t->isActive();
    t->cancel();
    t.reset();
    if (estaba)
        emit recursosChanged();
}

// ---------------------------------------------------------------------------------------------
// Start and teardown

void DrawTracker::start()
{
    // Works once: m_started is not cleared by close(), so a closed tracker cannot be started
    // again.
    if (m_started || !m_life.isOpen())
        return;
    m_started = true;

    // The chain client (no network yet).
    DrawChain *chain = m_opt.chain ? m_opt.chain(*this)
                                   : new RpcDrawChain(m_rpcUrl, m_contractAddress, m_clock, m_opt.rpcTimeout);
    chain->setParent(this);
    m_chain = chain;
    // A value of 0 means the number is unknown, and buscarRonda() may fill it in from the entry it
    // finds.
    m_miNumero = m_numeroJugador;
    emit miNumeroChanged();
    m_mostrarMensaje = true;
    // The notice flag (a local file: read at once, but after the initial values above).
    _cargarPreferenciaMensaje();
    emit recursosChanged();
    // Not awaited: start() returns at the first wait inside, and the rest arrives through signals.
    arrancar();
}

void DrawTracker::close()
{
    if (!m_life.isOpen())
        return;
    // The Lifetime closes before anything else, so slots and coroutines that run during the
    // teardown already see the tracker as closed.
    m_life.close();
    // The timers are cancelled directly rather than through cancelar(), which leaves a single
    // recursosChanged at the end instead of one for each timer.
    for (auto *t : {&m_timerFase, &m_timerLimpieza, &m_timerPolling, &m_timerContadorVisual, &m_timerResultado}) {
        if (*t)
            (*t)->cancel();
        t->reset();
    }
    if (m_chain) {
        m_chain->close();
        // Destroying it resumes every wait on it as cancelled; those see the closed Lifetime.
        m_chain->deleteLater();
    }
    emit recursosChanged();
}

void DrawTracker::_cargarPreferenciaMensaje()
{
    store::Preferences prefs(m_opt.preferencesFile);
    // With no stored value the flag is false and the notice is shown. The stored flag means "do
    // not show", the opposite of m_mostrarMensaje.
    const bool valor = prefs.boolean(kPreferenciaAviso).value_or(false);
    if (!m_life.isOpen())
        return;
    m_mostrarMensaje = !valor;
    m_noVolverAMostrar = valor;
    emit avisoChanged();
}

bool DrawTracker::_guardarPreferenciaMensaje(bool valor)
{
    store::Preferences prefs(m_opt.preferencesFile);
    return prefs.setBoolean(kPreferenciaAviso, valor).ok();
}

void DrawTracker::entendido()
{
    if (!m_life.isOpen())
        return;
    const bool guardado = _guardarPreferenciaMensaje(m_noVolverAMostrar);
    if (!guardado || !m_life.isOpen())
        return;   // the notice stays; "Entendido" can be pressed again
    m_mostrarMensaje = false;
    emit avisoChanged();
}

void DrawTracker::confirmarSalida(bool salir)
{
    if (salir)
        pedirSalida();
}

void DrawTracker::pedirSalida()
{
    if (!m_life.isOpen() || m_salidaPedida)
        return;
    // Set before the signal, so a slot that asks to leave again, or a countdown ending at the same
    // time as a button press, does not emit salirAlNido twice.
    m_salidaPedida = true;
    // A slot connected to the signal may delete the tracker, so the pointer is checked before
    // close() is called on it.
    QPointer<DrawTracker> self(this);
    emit salirAlNido();
    if (self)
        close();
}

// ---------------------------------------------------------------------------------------------
// Chain reads

template <typename T>
QCoro::Task<Result<T>> DrawTracker::_callWithRetry(std::function<void(std::function<void(Result<T>)>)> op, int intentos)
{
    // The token lives in the coroutine frame, so it can be tested after a wait without touching
    // the tracker.
    const auto alive = m_life.token();
    for (int intento = 1;; ++intento) {
        auto r = co_await callback<Result<T>>(m_chain.data(), op);
        if (!alive)
            co_return cancelada();
        // The last attempt returns its own error. With intentos = 3 and three failures, the calls
        // are separated by pauses of 2 s and 4 s; with 1 there is no pause.
        if (r || intento >= intentos)
            co_return r;
        if (!co_await sleep(*m_clock, kPausaReintento * intento, this) || !alive)
            co_return cancelada();
    }
}

// Lambdas that take part in a co_await expression capture only trivially destructible values:
// GCC 12 may destroy such a temporary twice, which is harmless only for those.
QCoro::Task<Result<records::ResultadoRonda>> DrawTracker::leerRonda(int intentos)
{
    // Callers get here after m_ronda has been set. The value is copied once, so a retry asks for
    // the same round.
    const quint64 ronda = m_ronda.value_or(0);
    std::function<void(std::function<void(Result<records::ResultadoRonda>)>)> op =
        [this, ronda](std::function<void(Result<records::ResultadoRonda>)> done) {
            if (m_chain)
                m_chain->resultadoRonda(m_nido, m_canasta, ronda, std::move(done));
        };
    auto r = co_await _callWithRetry<records::ResultadoRonda>(std::move(op), intentos);
    co_return r;
}

QCoro::Task<std::optional<quint64>> DrawTracker::buscarRonda()
{
    const auto alive = m_life.token();
    const QString wallet = m_walletAddress.trimmed().toLower();
    if (wallet.isEmpty())
        co_return std::nullopt;
    // The total first (a page of none), then pages from the newest back: the entry is the
    // wallet's newest into this basket, and at most a few pages old.
    using Op = std::function<void(std::function<void(Result<records::PaginaEntradas>)>)>;
    // op refers to these two variables, so changing them is what moves the next call to another
    // page. They live in the coroutine frame and stay valid across the waits.
    quint64 desde = 0, maximo = 0;
    Op op = [this, &wallet, &desde, &maximo](std::function<void(Result<records::PaginaEntradas>)> done) {
        if (m_chain)
            m_chain->entradasDe(wallet, desde, maximo, std::move(done));
    };
    auto total = co_await _callWithRetry<records::PaginaEntradas>(op, 1);
    if (!alive || !total)
        co_return std::nullopt;
    constexpr int kPaginasMaximas = 4;
    quint64 fin = total->total;
    for (int pagina = 0; pagina < kPaginasMaximas && fin > 0; ++pagina) {
        // Walks back from the end without overlap. If the page limit were 100 and the total 250,
        // the pages would be 150 to 249, 50 to 149 and 0 to 49; fin then reaches 0 and the loop
        // ends. The last page is shortened so it does not repeat entries.
        desde = fin > records::kMaximoPagina ? fin - records::kMaximoPagina : 0;
        maximo = fin - desde;
        auto p = co_await _callWithRetry<records::PaginaEntradas>(op, 1);
        if (!alive || !p)
            co_return std::nullopt;
        // Read backwards, so the first match in a page is its newest entry.
        for (auto it = p->items.crbegin(); it != p->items.crend(); ++it) {
            if (it->nido != m_nido || it->canasta != m_canasta)
                continue;
            // With a known entry block, only an entry from that block counts; zero or a negative
            // value accepts any block.
            if (m_bloqueEntrada > 0 && it->bloque != quint64(m_bloqueEntrada))
                continue;
            if (m_miNumero == 0) {
                m_miNumero = it->numero;
                emit miNumeroChanged();
            }
            co_return it->ronda;
        }
        fin = desde;
    }
    // Not found and failed reads give the same empty result, and the polling simply asks again on
    // a later tick.
    co_return std::nullopt;
}

QCoro::Task<bool> DrawTracker::asegurarRonda()
{
    if (m_ronda)
        co_return true;
    const auto alive = m_life.token();
    const auto r = co_await buscarRonda();
    // Ticks do not wait for each other, so another lookup may have set m_ronda during this wait.
    // The first value stays, and this call reports success with it.
    if (!alive || !r || m_ronda)
        co_return m_ronda.has_value();
    m_ronda = r;
    emit parametrosChanged();
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Opening and the filling polling

QCoro::Task<> DrawTracker::arrancar()
{
    const auto alive = m_life.token();
    if (m_rondaParametro >= 0)
        m_ronda = quint64(m_rondaParametro);
    else if (!co_await asegurarRonda() || !alive) {
        // The round could not be read yet: the polling asks again.
        if (alive && !m_limpiando)
            _iniciarPollingParticipantes();
        co_return;
    }
    // Two attempts, so one failed call costs a 2 s pause before the polling takes over.
    const auto r = co_await leerRonda(2);
    if (!alive || m_limpiando)
        co_return;
    if (r)
        aplicar(*r);   // a failed first read leaves the polling to read again
    // aplicar() may already have started the draw or the exit countdown, and neither must be
    // joined by a filling poll.
    if (!m_sorteoIniciado && !m_limpiando)
        _iniciarPollingParticipantes();
}

void DrawTracker::_iniciarPollingParticipantes()
{
    // Stopping first means a repeated call replaces the running timers instead of adding a second
    // pair.
    _detenerPollingParticipantes();
    if (m_limpiando || m_sorteoIniciado)
        return;
    if (!m_pollingActivo) {
        m_pollingActivo = true;
        emit faseChanged();
    }
    _iniciarContadorVisualPolling();
    m_timerPolling = periodico(kPeriodoLlenado, [this](Timer &self) {
        if (!m_life.isOpen() || !m_pollingActivo || m_limpiando || m_sorteoIniciado) {
            self.cancel();
            return;
        }
        _reiniciarContadorVisualPolling();
        // Not awaited: a tick does not wait for the previous tick's read.
        leerDelTick(m_timerPolling);
    });
}

QCoro::Task<> DrawTracker::leerDelTick(std::weak_ptr<Timer> timer)
{
    // The tick passes its timer as a weak pointer because m_timerPolling may be empty or hold
    // another timer by the time the read ends.
    const auto alive = m_life.token();
    if (!co_await asegurarRonda() || !alive)
        co_return;   // the next tick looks for the round again
    const auto r = co_await leerRonda(1);
    if (!alive)
        co_return;
    // Another read started the draw or the exit while this one waited. Its record is dropped,
    // since from then on leerResultado() does the reading.
    if (m_limpiando || m_sorteoIniciado) {
        if (auto t = timer.lock()) {
            t->cancel();
            emit recursosChanged();
        }
        co_return;
    }
    if (r)
        aplicar(*r);   // a failed read: the next tick reads again
}

void DrawTracker::_detenerPollingParticipantes()
{
    if (m_pollingActivo) {
        m_pollingActivo = false;
        emit faseChanged();
    }
    cancelar(m_timerPolling);
    cancelar(m_timerContadorVisual);
    // During the exit countdown and after closing, the displayed value is left as it was.
    if (m_life.isOpen() && !m_limpiando)
        setSegundosProximaActualizacion(0);
}

void DrawTracker::_iniciarContadorVisualPolling()
{
    cancelar(m_timerContadorVisual);
    if (!m_pollingActivo || m_limpiando || m_sorteoIniciado)
        return;
    if (m_life.isOpen())
        setSegundosProximaActualizacion(kSegundosConteo);
    // This timer only drives the display; the reads come from m_timerPolling. At 0 it keeps
    // ticking without going negative until the next read restarts it.
    m_timerContadorVisual = periodico(kTick, [this](Timer &self) {
        if (!m_life.isOpen() || !m_pollingActivo || m_limpiando || m_sorteoIniciado) {
            self.cancel();
            return;
        }
        if (m_segundosProximaActualizacion > 0)
            setSegundosProximaActualizacion(m_segundosProximaActualizacion - 1);
    });
}

void DrawTracker::_reiniciarContadorVisualPolling()
{
    // Back to 30, and the 1 s ticker starts over from the read, so the next second shows 29
    // whichever of the two timers due at the same moment runs first.
    if (m_life.isOpen() && m_pollingActivo && !m_limpiando && !m_sorteoIniciado)
        _iniciarContadorVisualPolling();
}

// ---------------------------------------------------------------------------------------------
// The timed phases and the cleaning

void DrawTracker::tickFase(Timer &self, void (DrawTracker::*siguiente)())
{
    if (!m_life.isOpen() || m_limpiando) {
        self.cancel();
        return;
    }
    // Worked out from the deadline rather than by subtracting one, so a delayed tick skips a
    // number instead of lengthening the phase.
    const int t = segundosHasta(m_finFase);
    if (t >= 1) {
        setTiempoRestante(t);
        return;
    }
    // Zero: the next display comes in this same step, so "00:00" is never drawn in a phase.
    m_tiempoRestante = 0;
    // Cancelled before the next step runs, because that step may put a new timer in m_timerFase.
    self.cancel();
    if (!m_limpiando)
        (this->*siguiente)();
    // m_tiempoRestante was set to 0 without a signal. A next phase sets it to 60 and signals by
    // itself; if the value is still 0, setTiempoRestante(0) stayed silent and the change is
    // announced here.
    if (m_tiempoRestante == 0)
        emit tiempoRestanteChanged();
}

void DrawTracker::_iniciarFaseEnviandoHuevos()
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    cancelar(m_timerFase);
    // Set before the polling stops, so a read still on its way finds it and drops its record. It
    // is not cleared afterwards, which keeps aplicar() from starting the phases twice.
    m_sorteoIniciado = true;
    _detenerPollingParticipantes();
    m_faseEnviandoHuevos = true;
    m_faseAbriendoHuevo = false;
    // The old value is kept so the signal can wait until every flag of the new phase is in place.
    const bool mostraba = m_mostrandoGanador;
    m_mostrandoGanador = false;
    emit faseChanged();
    if (mostraba)
        emit mostrandoGanadorChanged();
    m_finFase = m_clock->monotonicMs() + kSegundosFase * 1000;
    setTiempoRestante(kSegundosFase);
    // Result reads begin with the first phase, so the winner may be known well before the two
    // phases, 120 s in all, have passed.
    armarLecturaResultado();
    m_timerFase = periodico(kTick, [this](Timer &self) { tickFase(self, &DrawTracker::_iniciarFaseAbriendoHuevo); });
}

void DrawTracker::_iniciarFaseAbriendoHuevo()
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    cancelar(m_timerFase);
    m_faseEnviandoHuevos = false;
    m_faseAbriendoHuevo = true;
    emit faseChanged();
    m_finFase = m_clock->monotonicMs() + kSegundosFase * 1000;
    setTiempoRestante(kSegundosFase);
    m_timerFase = periodico(kTick, [this](Timer &self) { tickFase(self, &DrawTracker::_finalizarTemporizadores); });
}

void DrawTracker::_finalizarTemporizadores()
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    cancelar(m_timerFase);
    // The winner and the end of the phases can come in either order. If the winner is known, it is
    // shown below; if not, this flag makes _registrarGanador() show it as soon as a read brings
    // it.
    m_temporizadoresFinalizados = true;
    m_faseEnviandoHuevos = false;
    m_faseAbriendoHuevo = false;
    emit faseChanged();
    setTiempoRestante(0);
    if (m_ganadorEncontrado && m_numeroGanador > 0 && !m_direccionGanador.isEmpty()) {
        _mostrarGanadorYLimpiar();
    } else if (m_mostrandoGanador) {
        m_mostrandoGanador = false;
        emit mostrandoGanadorChanged();
    }
}

void DrawTracker::_iniciarLimpieza()
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    // Final state: nothing sets it back to false, and aplicar(), the phases and the polling return
    // early when they see it. It also keeps a second call from restarting the countdown.
    m_limpiando = true;
    m_pollingActivo = false;
    emit faseChanged();
    cancelar(m_timerPolling);
    cancelar(m_timerContadorVisual);
    cancelar(m_timerFase);
    cancelar(m_timerResultado);
    cancelar(m_timerLimpieza);
    // These flags have to be set before this call, since they decide between 10 and 30 seconds.
    // _consultarPagosDelSorteo() can still extend a countdown that is running.
    const bool conMensaje = m_anulada || m_pagoFallidoGanador || m_pagoFallidoMio || m_reembolsoRecibido.has_value();
    const int segundos = conMensaje ? kSalidaConMensaje : kSalidaNormal;
    m_finSalida = m_clock->monotonicMs() + segundos * 1000;
    setSegundosSalida(segundos);
    m_timerLimpieza = periodico(kTick, [this](Timer &self) {
        if (!m_life.isOpen()) {
            self.cancel();
            return;
        }
        // Reaches 0 once less than half a second is left, and the exit follows in the same tick.
        setSegundosSalida(segundosHasta(m_finSalida));
        if (m_segundosSalida < 1) {
            self.cancel();
            pedirSalida();
        }
    });
}


// ---------------------------------------------------------------------------------------------
// The round's record

void DrawTracker::aplicar(const records::ResultadoRonda &r)
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    // Handled first, because the test below would take any state other than Llenando for a full
    // basket and start the phases.
    if (r.estado == EstadoRonda::Anulada) {
        _anular();
        return;
    }
    // The state alone is enough, so a round first seen after its draw still runs both phases. A
    // round in Llenando with 10 players also counts as full, while 9 does not.
    const bool llena = r.estado != EstadoRonda::Llenando || r.jugadores >= kCanastaLlena;
    setParticipantes(llena ? kCanastaLlena : r.jugadores);
    if (llena && !m_sorteoIniciado) {
        _detenerPollingParticipantes();
        _iniciarFaseEnviandoHuevos();
    }
    // Comes after the phase start, which arms a result read; registering the winner cancels that
    // read again.
    if (r.estado == EstadoRonda::Sorteada)
        _registrarGanador(r);
}

void DrawTracker::armarLecturaResultado()
{
    // Keeps at most one result read pending or in progress, and none once the winner is known.
    if (!m_life.isOpen() || m_limpiando || m_ganadorEncontrado || m_leyendoResultado || activo(m_timerResultado))
        return;
    m_timerResultado = unaVez(kPeriodoResultado, [this] {
        if (m_life.isOpen() && !m_limpiando && !m_ganadorEncontrado)
            leerResultado();
    });
}

QCoro::Task<> DrawTracker::leerResultado()
{
    const auto alive = m_life.token();
    if (m_leyendoResultado)
        co_return;
    // One read at a time: the next one is armed only when this one is over.
    m_leyendoResultado = true;
    const auto r = co_await leerRonda(1);
    if (!alive)
        co_return;
    // Cleared before the call below, which would otherwise do nothing. A failed or undecided read
    // arms the next one, with no limit on attempts; once a winner is registered the call has no
    // effect.
    m_leyendoResultado = false;
    if (r)
        aplicar(*r);
    armarLecturaResultado();
}

void DrawTracker::_registrarGanador(const records::ResultadoRonda &r)
{
    // The first complete winner stays. A record without a number or an address is ignored, and the
    // next read tries again.
    if (!m_life.isOpen() || m_limpiando || m_ganadorEncontrado || r.numero < 1 || r.ganador.isEmpty())
        return;
    m_direccionGanador = r.ganador;
    m_numeroGanador = r.numero;
    m_ganadorEncontrado = true;
    emit ganadorChanged();
    cancelar(m_timerResultado);
    // Runs on its own (once per screen); not awaited.
    _consultarPagosDelSorteo(r);
    // QCoro tasks start at once, so the payout flags are already set when control returns here and
    // the countdown started below picks the right length.
    if (m_temporizadoresFinalizados && !m_limpiando)
        _mostrarGanadorYLimpiar();
}

void DrawTracker::_mostrarGanadorYLimpiar()
{
    if (!m_life.isOpen() || m_limpiando || !m_ganadorEncontrado || m_numeroGanador <= 0
        || m_direccionGanador.isEmpty())
        return;
    cancelar(m_timerResultado);
    m_mostrandoGanador = true;
    m_faseEnviandoHuevos = false;
    m_faseAbriendoHuevo = false;
    emit mostrandoGanadorChanged();
    emit faseChanged();
    setTiempoRestante(0);
    _iniciarLimpieza();
}

void DrawTracker::_anular()
{
    if (!m_life.isOpen() || m_limpiando || m_anulada)
        return;
    // Whatever was shown: the round is over, every entry credited.
    m_anulada = true;
    // A voided round has no prize payout to look up, so that step is marked as done.
    m_pagosConsultados = true;
    m_faseEnviandoHuevos = false;
    m_faseAbriendoHuevo = false;
    emit pagosChanged();
    setTiempoRestante(0);
    // m_anulada is already true here, which gives the 30-second countdown.
    _iniciarLimpieza();
}

// ---------------------------------------------------------------------------------------------
// Payout outcome

QCoro::Task<> DrawTracker::_consultarPagosDelSorteo(records::ResultadoRonda r)
{
    const auto alive = m_life.token();
    if (m_pagosConsultados)
        co_return;
    m_pagosConsultados = true;

    // The player's own code by its number, and the winner's.
    const Destino mio = r.destinoDe(m_miNumero);
    const Destino delGanador = r.destinoDe(r.numero);
    const QString mia = m_walletAddress.trimmed().toLower();
    // Either the address or the number is enough. An empty wallet or a number of 0 is unknown and
    // does not match.
    m_soyGanador = (!mia.isEmpty() && r.ganador == mia) || (m_miNumero > 0 && m_miNumero == r.numero);
    m_pagoFallidoGanador = delGanador == Destino::PremioPerdido;
    // A refund that was only credited counts as a failed payment to the player. For player 4 with
    // winner 7 and a lost prize, a credited refund sets both flags, while a paid one sets only the
    // winner's.
    m_pagoFallidoMio = (m_soyGanador && mio == Destino::PremioPerdido) || mio == Destino::ReembolsoAcreditado;
    const bool conMensaje = m_pagoFallidoGanador || m_pagoFallidoMio;
    if (conMensaje && m_segundosSalida > 0) {
        // A running countdown takes its value from m_finSalida on each tick, so the deadline has
        // to move too; otherwise the next tick would bring back the shorter time.
        if (m_limpiando)
            m_finSalida = m_clock->monotonicMs() + kSalidaConMensaje * 1000;
        setSegundosSalida(kSalidaConMensaje);
    }
    emit pagosChanged();

    // A refund paid gives back the entry: the nest's price.
    if (mio != Destino::ReembolsoPagado || m_soyGanador)
        co_return;
    std::function<void(std::function<void(Result<u256>)>)> op = [this](std::function<void(Result<u256>)> done) {
        if (m_chain)
            m_chain->precioNido(m_nido, std::move(done));
    };
    const auto precio = co_await _callWithRetry<u256>(std::move(op), 2);
    if (!alive || !precio || *precio == 0)
        co_return;   // without its amount the message stays the winner's refused prize
    // Arrives after the first pagosChanged, so the message can change from case 2 to case 4 while
    // the screen is up. The exit deadline is not moved.
    m_reembolsoRecibido = *precio;
    emit pagosChanged();
}

// Chooses the message, and the order of the tests matters: a void round comes before everything,
// then the player's own lost prize. A failed refund gives 3, someone else's failed prize gives 2,
// and a known refund amount gives 4.
int DrawTracker::casoMensajePagos() const
{
    if (m_anulada)
        return 5;
    if (!m_pagoFallidoGanador && !m_pagoFallidoMio && !m_reembolsoRecibido)
        return 0;
    if (m_soyGanador && m_pagoFallidoMio)
        return 1;
    if (!m_reembolsoRecibido)
        return m_pagoFallidoMio ? 3 : 2;
    return 4;
}

QString DrawTracker::tituloMensajePagos() const
{
    // The case numbers are shared with textoMensajePagos(), so a new case needs an entry in both.
    // Case 0 gives an empty title.
    switch (casoMensajePagos()) {
    case 1:
        return QStringLiteral("⚠️ No se pudo entregar tu premio");
    case 2:
        return QStringLiteral("ℹ️ Pago al ganador no entregado");
    case 3:
        return QStringLiteral("⚠️ No se pudo entregar tu reembolso");
    case 4:
        return QStringLiteral("💸 Recibiste un reembolso");
    case 5:
        return QStringLiteral("ℹ️ Sorteo anulado");
    default:
        return {};
    }
}

QString DrawTracker::textoMensajePagos() const
{
    switch (casoMensajePagos()) {
    case 1:
        return QStringLiteral("El contrato no pudo enviar el premio a tu billetera, por lo que el sorteo se cerró y se "
                              "reembolsó a los demás participantes. Esto ocurre cuando la billetera rechaza pagos (por "
                              "ejemplo, si se usó un sistema externo a la App).");
    case 2:
        return QStringLiteral("La billetera del ganador rechazó el pago, por lo que el contrato reembolsó a los demás "
                              "participantes. Revisa los Eventos del contrato (Reembolsado / PagoFallido) para ver el "
                              "detalle.");
    case 3:
        return QStringLiteral("El premio no pudo entregarse al ganador y el contrato intentó reembolsarte, pero tu "
                              "billetera rechazó el pago. Revisa los Eventos del contrato.");
    case 4:
        // Case 4 is returned only when m_reembolsoRecibido holds a value, which is what allows the
        // dereference here.
        return QStringLiteral("El premio no pudo entregarse al ganador porque su billetera rechazó el pago. El contrato "
                              "te reembolsó %1 BNB por tu entrada.")
            .arg(formatearBnb(*m_reembolsoRecibido));
    case 5:
        return QStringLiteral("La ronda de esta canasta se anuló sin sorteo, y el contrato te acreditó tu entrada.");
    default:
        return {};
    }
}

} // namespace zumbelo::game

#include "game/draw_tracker.h"

#include "chain/amount.h"
#include "chain/hex.h"
#include "chain/logs.h"
#include "game/await.h"
#include "store/preferences.h"

#include <QCryptographicHash>

#include <algorithm>
#include <limits>

namespace zumbelo::game {

using chain::u256;

namespace {

const QString kGanadorDeclarado = QStringLiteral("GanadorDeclarado");
const QString kPagoFallido = QStringLiteral("PagoFallido");
const QString kReembolsado = QStringLiteral("Reembolsado");
const QString kPreferenciaAviso = QStringLiteral("noMostrarMensajeBienvenida");

constexpr Millis kTick = 1s;
constexpr Millis kPeriodoPolling = 30s;
constexpr Millis kEsperaRespaldo = 30s;
constexpr Millis kPausaReintento = 2s;
constexpr int kSegundosFase = 60;
constexpr int kSegundosConteo = 30;
constexpr int kSalidaNormal = 10;
constexpr int kSalidaConMensaje = 30;
constexpr int kCanastaLlena = 10;

// The signature topic of an event: Keccak-256 of its canonical signature, as the node writes it.
QString topicDe(const char *firma)
{
    return QStringLiteral("0x")
        + QString::fromLatin1(QCryptographicHash::hash(QByteArray(firma), QCryptographicHash::Keccak_256).toHex());
}
const QString kTopicGanador = topicDe("GanadorDeclarado(uint256,uint256,address,uint256)");
const QString kTopicPagoFallido = topicDe("PagoFallido(uint256,uint256,address,uint256)");
const QString kTopicReembolsado = topicDe("Reembolsado(uint256,uint256,address,uint256)");

Error cancelada() { return makeError(QStringLiteral("Operación cancelada")); }

// A count as the screen shows it; numbers beyond an int are "full" all the same.
int comoEntero(const u256 &v)
{
    return v > u256(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
}

std::optional<QString> datosDe(const rpc::Log &log) { return chain::toHex(log.data); }

// (block, log index) order; a log without an index comes after those of its block with one.
bool anterior(const DrawTracker::LogSorteo &a, const DrawTracker::LogSorteo &b)
{
    if (a.bloque != b.bloque)
        return a.bloque < b.bloque;
    if (a.indice && b.indice)
        return *a.indice < *b.indice;
    return a.indice.has_value() && !b.indice.has_value();
}

void quedarseConElPrimero(std::optional<DrawTracker::LogSorteo> &primero, const DrawTracker::LogSorteo &l)
{
    if (!primero || anterior(l, *primero))
        primero = l;
}

} // namespace

DrawTracker::DrawTracker(QObject *parent) : DrawTracker(Options{}, parent) {}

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
ZUMBELO_PARAM_SETTER(setRpcUrl, m_rpcUrl, const QString &)
ZUMBELO_PARAM_SETTER(setContractAddress, m_contractAddress, const QString &)
ZUMBELO_PARAM_SETTER(setContractAbi, m_contractAbi, const QString &)
ZUMBELO_PARAM_SETTER(setNido, m_nido, int)
ZUMBELO_PARAM_SETTER(setCanasta, m_canasta, int)
ZUMBELO_PARAM_SETTER(setNumeroJugador, m_numeroJugador, int)
ZUMBELO_PARAM_SETTER(setBloqueEntrada, m_bloqueEntrada, qint64)
ZUMBELO_PARAM_SETTER(setWalletAddress, m_walletAddress, const QString &)
#undef ZUMBELO_PARAM_SETTER

void DrawTracker::setIndiceLogEntrada(qint64 v)
{
    v = std::max<qint64>(v, -1);
    if (parametrosFijos() || m_indiceLogEntrada == v)
        return;
    m_indiceLogEntrada = v;
    emit parametrosChanged();
}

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

int DrawTracker::suscripciones() const
{
    return int(std::count_if(m_suscripciones.begin(), m_suscripciones.end(),
                             [](const auto &s) { return s && s->isActive(); }));
}

QString DrawTracker::reembolsoRecibidoTexto() const
{
    return m_reembolsoRecibido ? chain::toDecimal(*m_reembolsoRecibido) : QString();
}

QString DrawTracker::formatDurationHMS(int seconds)
{
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString DrawTracker::formatearBnb(const u256 &wei) { return chain::formatearBnb(wei); }

// ---------------------------------------------------------------------------------------------
// Timers

std::shared_ptr<Timer> DrawTracker::periodico(Millis period, std::function<void(Timer &)> tick)
{
    auto propio = std::make_shared<std::weak_ptr<Timer>>();
    auto t = m_clock->periodic(period, this, [this, propio, tick = std::move(tick)] {
        const auto self = propio->lock();
        if (!self)
            return;
        tick(*self);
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
    if (m_started || !m_life.isOpen())
        return;
    m_started = true;

    // The chain client and the contract handle (the handle needs no network).
    DrawChain *chain = m_opt.chain
                           ? m_opt.chain(*this)
                           : new RpcDrawChain(m_rpcUrl, m_contractAbi.toUtf8(), m_contractAddress, m_clock,
                                              m_opt.rpcTimeout);
    chain->setParent(this);
    m_chain = chain;
    m_miNumero = m_numeroJugador;
    emit miNumeroChanged();
    m_mostrarMensaje = true;
    // The notice flag (a local file: read at once, but after the initial values above).
    _cargarPreferenciaMensaje();
    emit recursosChanged();
    arrancar();
}

QCoro::Task<> DrawTracker::arrancar()
{
    const auto alive = m_life.token();
    co_await _actualizarContadorParticipantes();
    if (!alive)
        co_return;
    if (!m_sorteoIniciado)
        _iniciarPollingParticipantes();
    _listenEvents();
}

void DrawTracker::close()
{
    if (!m_life.isOpen())
        return;
    m_life.close();
    for (auto *t : {&m_timerFase, &m_timerLimpieza, &m_timerPolling, &m_timerContadorVisual, &m_timerRespaldo,
                    &m_timerRespaldoInicial}) {
        if (*t)
            (*t)->cancel();
        t->reset();
    }
    for (const auto &s : std::as_const(m_suscripciones))
        if (s)
            s->cancel();
    m_suscripciones.clear();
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
    m_salidaPedida = true;
    QPointer<DrawTracker> self(this);
    emit salirAlNido();
    if (self)
        close();
}

// ---------------------------------------------------------------------------------------------
// Chain reads

template <typename T>
QCoro::Task<Result<T>> DrawTracker::_callWithRetry(std::function<void(std::function<void(Result<T>)>)> op)
{
    const auto alive = m_life.token();
    for (int intento = 1;; ++intento) {
        auto r = co_await callback<Result<T>>(m_chain.data(), op);
        if (!alive)
            co_return cancelada();
        if (r || intento == 2)
            co_return r;
        if (!co_await sleep(*m_clock, kPausaReintento * intento, this) || !alive)
            co_return cancelada();
    }
}

// Lambdas that take part in a co_await expression capture only trivially destructible values:
// GCC 12 may destroy such a temporary twice, which is harmless only for those.
QCoro::Task<Result<u256>> DrawTracker::leerConteo()
{
    std::function<void(std::function<void(Result<u256>)>)> op = [this](std::function<void(Result<u256>)> done) {
        if (m_chain)
            m_chain->jugadoresEnCanasta(m_nido, m_canasta, std::move(done));
    };
    auto r = co_await _callWithRetry<u256>(std::move(op));
    co_return r;
}

QCoro::Task<Result<QList<rpc::Log>>> DrawTracker::leerLogs(QString evento, quint64 desde, std::optional<quint64> hasta,
                                                          bool conReintento)
{
    std::function<void(std::function<void(Result<QList<rpc::Log>>)>)> op = [this, evento, desde, hasta](auto done) {
        if (m_chain)
            m_chain->eventLogs(evento, desde, hasta, std::move(done));
    };
    if (conReintento) {
        auto r = co_await _callWithRetry<QList<rpc::Log>>(std::move(op));
        co_return r;
    }
    auto r = co_await callback<Result<QList<rpc::Log>>>(m_chain.data(), std::move(op));
    co_return r;
}

QCoro::Task<Result<DrawTracker::LogsLeidos>> DrawTracker::logsDesde(QString evento, quint64 desde,
                                                                    std::optional<quint64> hasta, bool conReintento)
{
    const auto alive = m_life.token();
    std::optional<Error> primerFallo;
    if (hasta || !m_rangoPorVentanas) {
        auto r = co_await leerLogs(evento, desde, hasta, conReintento);
        if (!alive)
            co_return cancelada();
        if (r)
            co_return LogsLeidos{std::move(*r), std::nullopt};
        if (hasta)
            co_return r.error();
        primerFallo = r.error();
    }

    // The range up to the head, read in windows an endpoint that limits ranges answers.
    const auto cabeza = co_await callback<Result<quint64>>(m_chain.data(), [this](auto done) {
        if (m_chain)
            m_chain->blockNumber(std::move(done));
    });
    if (!alive)
        co_return cancelada();
    if (!cabeza)
        co_return primerFallo.value_or(cabeza.error());
    if (*cabeza < desde)
        co_return LogsLeidos{};   // the node is behind the entry's block: nothing to read yet
    if (!m_rangoPorVentanas && *cabeza - desde + 1 <= kVentanaBloques)
        co_return *primerFallo;   // the range was narrow: the failure was something else
    m_rangoPorVentanas = true;
    LogsLeidos todo;
    for (quint64 a = desde; a <= *cabeza; a += kVentanaBloques) {
        const quint64 b = std::min(*cabeza, a + kVentanaBloques - 1);
        auto r = co_await leerLogs(evento, a, b, conReintento);
        if (!alive)
            co_return cancelada();
        if (!r)
            co_return r.error();
        todo.logs += *r;
    }
    todo.cabeza = *cabeza;
    co_return todo;
}

// ---------------------------------------------------------------------------------------------
// Player count and polling

QCoro::Task<> DrawTracker::_actualizarContadorParticipantes()
{
    const auto alive = m_life.token();
    if (m_limpiando || m_sorteoIniciado)
        co_return;
    const auto conteo = co_await leerConteo();
    if (!alive || m_limpiando || m_sorteoIniciado)
        co_return;
    if (!conteo)
        co_return;   // ignored: the polling starts with what is shown
    const int n = comoEntero(*conteo);
    setParticipantes(n);
    if (n >= kCanastaLlena) {
        _detenerPollingParticipantes();
        if (!m_sorteoIniciado)
            _iniciarFaseEnviandoHuevos();
    } else if (!m_pollingActivo) {
        m_pollingActivo = true;
        emit faseChanged();
    }
}

void DrawTracker::_iniciarPollingParticipantes()
{
    _detenerPollingParticipantes();
    if (m_limpiando || m_sorteoIniciado)
        return;
    if (!m_pollingActivo) {
        m_pollingActivo = true;
        emit faseChanged();
    }
    _iniciarContadorVisualPolling();
    m_timerPolling = periodico(kPeriodoPolling, [this](Timer &self) {
        if (!m_life.isOpen() || !m_pollingActivo || m_limpiando || m_sorteoIniciado) {
            self.cancel();
            return;
        }
        _reiniciarContadorVisualPolling();
        // Not awaited: a tick does not wait for the previous tick's read.
        leerConteoDelTick(m_timerPolling);
    });
}

QCoro::Task<> DrawTracker::leerConteoDelTick(std::weak_ptr<Timer> timer)
{
    const auto alive = m_life.token();
    const auto conteo = co_await leerConteo();
    if (!alive)
        co_return;
    if (m_limpiando || m_sorteoIniciado) {
        if (auto t = timer.lock()) {
            t->cancel();
            emit recursosChanged();
        }
        co_return;
    }
    if (!conteo)
        co_return;   // the next tick reads again
    const int n = comoEntero(*conteo);
    setParticipantes(n);
    if (n >= kCanastaLlena) {
        _detenerPollingParticipantes();
        if (!m_sorteoIniciado)
            _iniciarFaseEnviandoHuevos();
    }
}

void DrawTracker::_detenerPollingParticipantes()
{
    if (m_pollingActivo) {
        m_pollingActivo = false;
        emit faseChanged();
    }
    cancelar(m_timerPolling);
    cancelar(m_timerContadorVisual);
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
    const int t = segundosHasta(m_finFase);
    if (t >= 1) {
        setTiempoRestante(t);
        return;
    }
    // Zero: the next display comes in this same step, so "00:00" is never drawn in a phase.
    m_tiempoRestante = 0;
    self.cancel();
    if (!m_limpiando)
        (this->*siguiente)();
    if (m_tiempoRestante == 0)
        emit tiempoRestanteChanged();
}

void DrawTracker::_iniciarFaseEnviandoHuevos()
{
    if (!m_life.isOpen() || m_limpiando)
        return;
    cancelar(m_timerFase);
    m_sorteoIniciado = true;
    _detenerPollingParticipantes();
    m_faseEnviandoHuevos = true;
    m_faseAbriendoHuevo = false;
    const bool mostraba = m_mostrandoGanador;
    m_mostrandoGanador = false;
    emit faseChanged();
    if (mostraba)
        emit mostrandoGanadorChanged();
    m_finFase = m_clock->monotonicMs() + kSegundosFase * 1000;
    setTiempoRestante(kSegundosFase);
    _iniciarRespaldoBusquedaGanador();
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
    m_limpiando = true;
    m_pollingActivo = false;
    emit faseChanged();
    cancelar(m_timerPolling);
    cancelar(m_timerContadorVisual);
    cancelar(m_timerFase);
    _detenerBusquedaGanador();
    cancelar(m_timerLimpieza);
    const bool conMensaje = m_pagoFallidoGanador || m_pagoFallidoMio || m_reembolsoRecibido.has_value();
    const int segundos = conMensaje ? kSalidaConMensaje : kSalidaNormal;
    m_finSalida = m_clock->monotonicMs() + segundos * 1000;
    setSegundosSalida(segundos);
    m_timerLimpieza = periodico(kTick, [this](Timer &self) {
        if (!m_life.isOpen()) {
            self.cancel();
            return;
        }
        setSegundosSalida(segundosHasta(m_finSalida));
        if (m_segundosSalida < 1) {
            self.cancel();
            pedirSalida();
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Winner detection

bool DrawTracker::esDelContrato(const rpc::Log &log, const QString &topic) const
{
    // An endpoint may ignore a filter's address and topics, or serve what it likes: the log
    // must say itself that it is the contract's event. Pending logs (no block) are not used.
    if (!log.blockNumber || log.topics.isEmpty() || log.topics.first().compare(topic, Qt::CaseInsensitive) != 0)
        return false;
    const QString contrato = m_contractAddress.trimmed();
    return !contrato.isEmpty() && log.address.trimmed().compare(contrato, Qt::CaseInsensitive) == 0;
}

std::optional<DrawTracker::LogSorteo> DrawTracker::leerLogSorteo(const rpc::Log &log, const QString &topic) const
{
    if (!esDelContrato(log, topic))
        return std::nullopt;
    const auto leido = chain::readBasketLog(log.topics, datosDe(log));
    if (!leido || leido->nido != u256(m_nido) || leido->canasta != u256(m_canasta))
        return std::nullopt;
    return LogSorteo{leido->address, leido->amount, *log.blockNumber, log.logIndex, log.transactionHash.toLower()};
}

bool DrawTracker::posteriorALaEntrada(const LogSorteo &l) const
{
    const quint64 entrada = quint64(std::max<qint64>(0, m_bloqueEntrada));
    if (l.bloque != entrada)
        return l.bloque > entrada;
    // The entry's own block. With the entry's log index known, what comes after it. Without
    // it, nothing of that block: a draw there before the entry is the previous round's (an
    // entry into a finished basket is what clears it, so such a draw and that entry can share
    // a block), while the draw of the entry's own round cannot be there: its randomness is
    // asked for by the basket's tenth entry and delivered by another transaction once that
    // request is mined and confirmed, so in a later block than every entry of the round.
    return m_indiceLogEntrada >= 0 && l.indice && *l.indice > quint64(m_indiceLogEntrada);
}

std::optional<DrawTracker::LogSorteo> DrawTracker::candidatoGanador(const rpc::Log &log) const
{
    auto l = leerLogSorteo(log, kTopicGanador);
    // The contract's winning numbers are 1 to 10; anything else is not its log.
    if (!l || l->valor < u256(1) || l->valor > u256(kCanastaLlena) || !posteriorALaEntrada(*l))
        return std::nullopt;
    return l;
}

void DrawTracker::_listenEvents()
{
    if (!m_life.isOpen() || !m_chain)
        return;
    auto sub = m_chain->subscribe(kGanadorDeclarado, [this, alive = m_life.token()](const rpc::Log &log) {
        if (!alive || m_limpiando || m_ganadorEncontrado)
            return;
        // A candidate only, confirmed by a search from the entry (see the header).
        if (const auto l = candidatoGanador(log)) {
            quedarseConElPrimero(m_candidato, *l);
            _buscarAhora();
        }
    });
    m_suscripciones << sub;
    emit recursosChanged();
}

void DrawTracker::_iniciarRespaldoBusquedaGanador()
{
    if (m_buscando)
        return;   // the search under way arms the next one when it ends
    _detenerBusquedaGanador();
    if (m_limpiando || m_ganadorEncontrado)
        return;
    armarBusqueda(m_timerRespaldoInicial);
}

void DrawTracker::armarBusqueda(std::shared_ptr<Timer> &slot)
{
    slot = unaVez(kEsperaRespaldo, [this] {
        if (m_life.isOpen() && !m_limpiando && !m_ganadorEncontrado)
            _ejecutarBusquedaRespaldo();
    });
}

void DrawTracker::_buscarAhora()
{
    if (!m_life.isOpen() || m_limpiando || m_ganadorEncontrado)
        return;
    if (m_buscando) {
        m_buscarOtraVez = true;
        return;
    }
    _detenerBusquedaGanador();   // this search takes the place of the one armed
    _ejecutarBusquedaRespaldo();
}

QCoro::Task<> DrawTracker::_ejecutarBusquedaRespaldo()
{
    const auto alive = m_life.token();
    // One search at a time: the next one is armed only when this one is over.
    if (!alive || m_limpiando || m_ganadorEncontrado || m_buscando)
        co_return;
    bool encontrado = false;
    for (;;) {
        m_buscando = true;
        m_buscarOtraVez = false;
        encontrado = co_await _buscarGanadorDeclarado();
        if (!alive)
            co_return;
        m_buscando = false;
        // A live candidate that came while this search ran gets one more search at once.
        if (encontrado || m_limpiando || m_ganadorEncontrado || !m_buscarOtraVez)
            break;
    }
    if (m_limpiando || m_ganadorEncontrado || encontrado)
        co_return;
    armarBusqueda(m_timerRespaldo);
}

QCoro::Task<bool> DrawTracker::_buscarGanadorDeclarado()
{
    const auto alive = m_life.token();
    if (m_limpiando || m_ganadorEncontrado)
        co_return false;
    // From the entry's block; blocks an earlier search read whole and found empty are skipped.
    quint64 desde = quint64(std::max<qint64>(0, m_bloqueEntrada));
    if (m_sinGanadorHasta)
        desde = std::max(desde, *m_sinGanadorHasta + 1);
    // Not retried: the next search is its retry.
    const auto leidos = co_await logsDesde(kGanadorDeclarado, desde, std::nullopt, false);
    if (!alive || m_limpiando || m_ganadorEncontrado || !leidos)
        co_return false;
    // The first of this basket after the entry, whatever order the node gave; a log seen twice
    // (a window read again, or the live candidate found by the search) is the same position.
    std::optional<LogSorteo> primero;
    for (const auto &log : leidos->logs)
        if (const auto l = candidatoGanador(log))
            quedarseConElPrimero(primero, *l);
    // A live candidate is confirmed by a search that read the range before it and found
    // nothing earlier.
    if (m_candidato)
        quedarseConElPrimero(primero, *m_candidato);
    if (primero) {
        _registrarGanador(*primero);
        co_return true;
    }
    if (leidos->cabeza && *leidos->cabeza > kMargenRelectura) {
        const quint64 hasta = *leidos->cabeza - kMargenRelectura - 1;
        if (!m_sinGanadorHasta || hasta > *m_sinGanadorHasta)
            m_sinGanadorHasta = hasta;
    }
    co_return false;
}

void DrawTracker::_detenerBusquedaGanador()
{
    cancelar(m_timerRespaldoInicial);
    cancelar(m_timerRespaldo);
}

void DrawTracker::_registrarGanador(const LogSorteo &ganador)
{
    if (!m_life.isOpen() || m_limpiando || m_ganadorEncontrado)
        return;
    m_direccionGanador = ganador.direccion;
    m_numeroGanador = int(ganador.valor);   // 1 to 10 (candidatoGanador)
    m_ganadorEncontrado = true;
    m_candidato.reset();
    emit ganadorChanged();
    _detenerBusquedaGanador();
    // Runs on its own (once per screen); not awaited.
    _consultarPagosDelSorteo(ganador);
    if (m_temporizadoresFinalizados && !m_limpiando)
        _mostrarGanadorYLimpiar();
}

void DrawTracker::_mostrarGanadorYLimpiar()
{
    if (!m_life.isOpen() || m_limpiando || !m_ganadorEncontrado || m_numeroGanador <= 0
        || m_direccionGanador.isEmpty())
        return;
    _detenerBusquedaGanador();
    m_mostrandoGanador = true;
    m_faseEnviandoHuevos = false;
    m_faseAbriendoHuevo = false;
    emit mostrandoGanadorChanged();
    emit faseChanged();
    setTiempoRestante(0);
    _iniciarLimpieza();
}

// ---------------------------------------------------------------------------------------------
// Payout outcome

QCoro::Task<> DrawTracker::_consultarPagosDelSorteo(LogSorteo ganador)
{
    const auto alive = m_life.token();
    if (m_pagosConsultados)
        co_return;
    m_pagosConsultados = true;
    emit pagosChanged();

    const QString mia = m_walletAddress.toLower();
    // From the entry's block to the head: the draw's transaction may have been mined again in
    // another block since the winner was read (a reorganisation); the filter below keeps the
    // round's logs alone.
    const quint64 desde = quint64(std::max<qint64>(0, m_bloqueEntrada));
    const auto fallidos = co_await logsDesde(kPagoFallido, desde, std::nullopt, true);
    if (!alive || !fallidos)
        co_return;
    const auto reembolsos = co_await logsDesde(kReembolsado, desde, std::nullopt, true);
    if (!alive || !reembolsos)
        co_return;

    // The round's payouts: the contract emits them in the draw's own call, right after the
    // winner's log, so they share its transaction. Other rounds of this basket are drawn by
    // other transactions (ten entries, each a transaction of its own, come between two draws).
    // A node that gives no transaction hash: the winner's block, after the winner's log (the
    // next round's draw is never in that block: its randomness is asked for by an entry that
    // comes after this draw and delivered once that request is confirmed).
    const u256 nido(m_nido), canasta(m_canasta);
    const auto delSorteo = [&](const rpc::Log &log, const QString &topic) {
        if (!esDelContrato(log, topic) || !chain::isFromBasket(log.topics, datosDe(log), nido, canasta))
            return false;
        const QString transaccion = log.transactionHash.toLower();
        if (!ganador.transaccion.isEmpty() && !transaccion.isEmpty())
            return transaccion == ganador.transaccion;
        if (*log.blockNumber != ganador.bloque)
            return false;
        return !ganador.indice || !log.logIndex || *log.logIndex > *ganador.indice;
    };

    bool fallidoGanador = false, fallidoMio = false;
    for (const auto &log : fallidos->logs) {
        if (!delSorteo(log, kTopicPagoFallido))
            continue;
        const QString direccion = chain::addressFromTopic(log.topics.at(3));
        if (direccion.isEmpty())
            continue;
        fallidoGanador = fallidoGanador || direccion == ganador.direccion;
        fallidoMio = fallidoMio || direccion == mia;
    }
    std::optional<u256> total;
    for (const auto &log : reembolsos->logs) {
        if (!delSorteo(log, kTopicReembolsado))
            continue;
        const QString direccion = chain::addressFromTopic(log.topics.at(3));
        if (direccion.isEmpty() || direccion != mia)
            continue;
        const auto monto = chain::topicToBigInt(datosDe(log));
        if (!monto)
            co_return;   // an unreadable amount abandons the query without a message
        total = total.value_or(u256(0)) + *monto;
    }

    m_pagoFallidoGanador = fallidoGanador;
    m_pagoFallidoMio = fallidoMio;
    m_soyGanador = !mia.isEmpty() && ganador.direccion == mia;
    m_reembolsoRecibido = total;
    if ((fallidoGanador || fallidoMio || total) && m_segundosSalida > 0) {
        if (m_limpiando)
            m_finSalida = m_clock->monotonicMs() + kSalidaConMensaje * 1000;
        setSegundosSalida(kSalidaConMensaje);
    }
    emit pagosChanged();
}

int DrawTracker::casoMensajePagos() const
{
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
    switch (casoMensajePagos()) {
    case 1:
        return QStringLiteral("⚠️ No se pudo entregar tu premio");
    case 2:
        return QStringLiteral("ℹ️ Pago al ganador no entregado");
    case 3:
        return QStringLiteral("⚠️ No se pudo entregar tu reembolso");
    case 4:
        return QStringLiteral("💸 Recibiste un reembolso");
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
        return QStringLiteral("El premio no pudo entregarse al ganador porque su billetera rechazó el pago. El contrato "
                              "te reembolsó %1 BNB por tu entrada.")
            .arg(formatearBnb(*m_reembolsoRecibido));
    default:
        return {};
    }
}

} // namespace zumbelo::game

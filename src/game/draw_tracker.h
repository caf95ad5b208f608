#pragma once
// The incubator's state (Incubadora): it follows the draw of the basket the player has just
// entered until the winner is known, then leaves for a fresh nest screen. No QML here: the
// screen draws itself from these properties and turns salirAlNido() into "replace the whole
// stack with a new nest screen".
//
//   Opening ─ first count ─┬─ < 10 or failed ─> Polling (30 s reads, 1 s visible countdown)
//                          └─ >= 10 ──────────> Sending eggs (60 ticks) ─> Opening egg (60 ticks)
//   ─> Waiting for the winner (no limit) ─ winner ─> Winner and cleaning (10 s, or 30 s with a
//   payout message) ─> salirAlNido()
//
// The winner comes from a live GanadorDeclarado subscription (from the start) or from the
// backup eth_getLogs search (30 s after the basket is seen full, again 30 s after each miss,
// never two at once). Once a winner is registered the payout query looks for PagoFallido and
// Reembolsado of the draw once per screen.
//
// The round. The draw logs carry no round number, and a basket is drawn again and again (the
// next round's first entry clears a finished basket). The winner of the player's round is the
// first GanadorDeclarado of this nest and basket after the player's own JugadorEntro log
// (bloqueEntrada, indiceLogEntrada), in (block, log index) order. A live log alone cannot prove
// that it is the first (the filter sees only what came after it was installed, and a filter
// the node dropped and we installed again misses what came between), so a live log is only a
// candidate: it starts a search from the entry at once, and the first of the search's logs and
// the candidate wins. Only logs of the contract's address with the event's signature topic and
// a block number are read, whatever the endpoint did with the filter's address and topics.
// The payout logs of the round are those of the winner's transaction (the contract emits them
// right after GanadorDeclarado, in the same call), read from the entry's block on.
//
// The timed phases and the exit countdown end at deadlines on the clock's monotonic reading;
// the 1 s ticks only redraw, so late ticks neither stretch a phase nor drift the display.
//
// Everything runs on the UI thread, on the clock it is given (ManualClock in tests). Every
// completion and timer tick checks the screen's Lifetime first; after close() (or the
// object's destruction) nothing changes any more, nothing is asked of the chain and
// salirAlNido() is never emitted.
//
// Change signals follow what changes together, so a 1 s tick redraws only its own value:
// tiempoRestanteChanged (phase countdown), segundosProximaActualizacionChanged (poll
// countdown), segundosSalidaChanged (exit countdown), participantesChanged, faseChanged (the
// phase flags), mostrandoGanadorChanged, ganadorChanged, pagosChanged, avisoChanged (notice
// layer), recursosChanged (timers and subscriptions running).

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/draw_chain.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

using namespace std::chrono_literals;

class DrawTracker : public QObject {
    Q_OBJECT

    // The nine values the screen opens with, in their order. Set before start(); fixed after.
    Q_PROPERTY(QString rpcUrl READ rpcUrl WRITE setRpcUrl NOTIFY parametrosChanged)
    Q_PROPERTY(QString contractAddress READ contractAddress WRITE setContractAddress NOTIFY parametrosChanged)
    Q_PROPERTY(QString contractAbi READ contractAbi WRITE setContractAbi NOTIFY parametrosChanged)
    Q_PROPERTY(int nido READ nido WRITE setNido NOTIFY parametrosChanged)
    Q_PROPERTY(int canasta READ canasta WRITE setCanasta NOTIFY parametrosChanged)
    Q_PROPERTY(int numeroJugador READ numeroJugador WRITE setNumeroJugador NOTIFY parametrosChanged)
    Q_PROPERTY(qint64 bloqueEntrada READ bloqueEntrada WRITE setBloqueEntrada NOTIFY parametrosChanged)
    // The log index of the entry's own JugadorEntro log within block bloqueEntrada; -1 (any
    // negative value is stored as -1) when unknown.
    Q_PROPERTY(qint64 indiceLogEntrada READ indiceLogEntrada WRITE setIndiceLogEntrada NOTIFY parametrosChanged)
    Q_PROPERTY(QString walletAddress READ walletAddress WRITE setWalletAddress NOTIFY parametrosChanged)

    // The state record.
    Q_PROPERTY(QObject *ethClient READ ethClient NOTIFY recursosChanged)
    Q_PROPERTY(int miNumero READ miNumero NOTIFY miNumeroChanged)
    // Whole seconds left in the running timed phase, and the same as "mm:ss".
    Q_PROPERTY(int tiempoRestante READ tiempoRestante NOTIFY tiempoRestanteChanged)
    Q_PROPERTY(QString tiempoTexto READ tiempoTexto NOTIFY tiempoRestanteChanged)
    Q_PROPERTY(int participantes READ participantes NOTIFY participantesChanged)
    Q_PROPERTY(int segundosProximaActualizacion READ segundosProximaActualizacion
                   NOTIFY segundosProximaActualizacionChanged)
    Q_PROPERTY(int segundosSalida READ segundosSalida NOTIFY segundosSalidaChanged)
    Q_PROPERTY(bool mostrarMensaje READ mostrarMensaje NOTIFY avisoChanged)
    Q_PROPERTY(bool noVolverAMostrar READ noVolverAMostrar WRITE setNoVolverAMostrar NOTIFY avisoChanged)
    Q_PROPERTY(QString direccionGanador READ direccionGanador NOTIFY ganadorChanged)
    Q_PROPERTY(int numeroGanador READ numeroGanador NOTIFY ganadorChanged)
    Q_PROPERTY(bool ganadorEncontrado READ ganadorEncontrado NOTIFY ganadorChanged)
    Q_PROPERTY(bool mostrandoGanador READ mostrandoGanador NOTIFY mostrandoGanadorChanged)
    Q_PROPERTY(bool sorteoIniciado READ sorteoIniciado NOTIFY faseChanged)
    Q_PROPERTY(bool pollingActivo READ pollingActivo NOTIFY faseChanged)
    Q_PROPERTY(bool faseEnviandoHuevos READ faseEnviandoHuevos NOTIFY faseChanged)
    Q_PROPERTY(bool faseAbriendoHuevo READ faseAbriendoHuevo NOTIFY faseChanged)
    Q_PROPERTY(bool limpiando READ limpiando NOTIFY faseChanged)
    Q_PROPERTY(bool temporizadoresFinalizados READ temporizadoresFinalizados NOTIFY faseChanged)
    Q_PROPERTY(bool pagosConsultados READ pagosConsultados NOTIFY pagosChanged)
    Q_PROPERTY(bool pagoFallidoGanador READ pagoFallidoGanador NOTIFY pagosChanged)
    Q_PROPERTY(bool soyGanador READ soyGanador NOTIFY pagosChanged)
    Q_PROPERTY(bool pagoFallidoMio READ pagoFallidoMio NOTIFY pagosChanged)
    // The refund in wei as decimal digits; empty when none was found.
    Q_PROPERTY(QString reembolsoRecibido READ reembolsoRecibidoTexto NOTIFY pagosChanged)
    // Timers and subscriptions under way.
    Q_PROPERTY(bool timerFase READ timerFaseActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerLimpieza READ timerLimpiezaActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerPolling READ timerPollingActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerContadorVisual READ timerContadorVisualActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerRespaldo READ timerRespaldoActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerRespaldoInicial READ timerRespaldoInicialActivo NOTIFY recursosChanged)
    Q_PROPERTY(int suscripciones READ suscripciones NOTIFY recursosChanged)
    // The scroll position of the screen's column, kept here for the screen.
    Q_PROPERTY(qreal scrollController READ scrollController WRITE setScrollController NOTIFY scrollControllerChanged)

    // The payout message box: case 0 (no box) to 4, its title and its body.
    Q_PROPERTY(int casoMensajePagos READ casoMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(QString tituloMensajePagos READ tituloMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(QString textoMensajePagos READ textoMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY recursosChanged)

public:
    // The chain the tracker uses; by default RpcDrawChain over rpcUrl, contractAbi and
    // contractAddress. The tracker owns what it gets and closes it at the teardown.
    using ChainFactory = std::function<DrawChain *(const DrawTracker &)>;

    struct Options {
        Clock *clock = nullptr;                       // null: Clock::system()
        ChainFactory chain;                           // null: the RPC one
        QString preferencesFile;                      // empty: AppConfig / default location
        std::chrono::milliseconds rpcTimeout{20000};  // per request of the RPC chain
    };

    // Blocks per eth_getLogs when a wide range has to be read in pieces.
    static constexpr quint64 kVentanaBloques = 1000;
    // Blocks behind the end of a search read in windows that the next search reads again: an
    // endpoint whose log index lags its head answers a window near the head without the logs it
    // has not indexed yet, and those must not count as read for good (nor blocks a short
    // reorganisation replaced after they were read).
    static constexpr quint64 kMargenRelectura = 200;

    explicit DrawTracker(QObject *parent = nullptr);
    explicit DrawTracker(Options options, QObject *parent = nullptr);
    ~DrawTracker() override;

    // The screen opens: the notice flag, the chain client and contract handle, the first count
    // read, then the polling (unless the basket is already full) and the live subscription.
    // Once only.
    Q_INVOKABLE void start();
    // The teardown: every timer and subscription cancelled, the client closed. Idempotent.
    Q_INVOKABLE void close();
    // "Entendido" on the notice: stores noVolverAMostrar, then removes the notice layer.
    Q_INVOKABLE void entendido();
    // The answer of the back dialog: true ("Salir") leaves for the nest screen, anything else
    // leaves everything as it was.
    Q_INVOKABLE void confirmarSalida(bool salir);

    // "mm:ss": minutes within the hour and seconds within the minute, two digits each.
    Q_INVOKABLE static QString formatDurationHMS(int seconds);
    // Refund amounts: 6 decimals, trailing zeros and a left-over point removed.
    static QString formatearBnb(const chain::u256 &wei);

    // Parameters.
    QString rpcUrl() const { return m_rpcUrl; }
    QString contractAddress() const { return m_contractAddress; }
    QString contractAbi() const { return m_contractAbi; }
    int nido() const { return m_nido; }
    int canasta() const { return m_canasta; }
    int numeroJugador() const { return m_numeroJugador; }
    qint64 bloqueEntrada() const { return m_bloqueEntrada; }
    qint64 indiceLogEntrada() const { return m_indiceLogEntrada; }
    QString walletAddress() const { return m_walletAddress; }
    void setRpcUrl(const QString &v);
    void setContractAddress(const QString &v);
    void setContractAbi(const QString &v);
    void setNido(int v);
    void setCanasta(int v);
    void setNumeroJugador(int v);
    void setBloqueEntrada(qint64 v);
    void setIndiceLogEntrada(qint64 v);
    void setWalletAddress(const QString &v);

    // State.
    QObject *ethClient() const { return m_chain.data(); }
    int miNumero() const { return m_miNumero; }
    int tiempoRestante() const { return m_tiempoRestante; }
    QString tiempoTexto() const { return formatDurationHMS(m_tiempoRestante); }
    int participantes() const { return m_participantes; }
    int segundosProximaActualizacion() const { return m_segundosProximaActualizacion; }
    int segundosSalida() const { return m_segundosSalida; }
    bool mostrarMensaje() const { return m_mostrarMensaje; }
    bool noVolverAMostrar() const { return m_noVolverAMostrar; }
    void setNoVolverAMostrar(bool v);
    QString direccionGanador() const { return m_direccionGanador; }
    int numeroGanador() const { return m_numeroGanador; }
    bool ganadorEncontrado() const { return m_ganadorEncontrado; }
    bool mostrandoGanador() const { return m_mostrandoGanador; }
    bool sorteoIniciado() const { return m_sorteoIniciado; }
    bool pollingActivo() const { return m_pollingActivo; }
    bool faseEnviandoHuevos() const { return m_faseEnviandoHuevos; }
    bool faseAbriendoHuevo() const { return m_faseAbriendoHuevo; }
    bool limpiando() const { return m_limpiando; }
    bool temporizadoresFinalizados() const { return m_temporizadoresFinalizados; }
    bool pagosConsultados() const { return m_pagosConsultados; }
    bool pagoFallidoGanador() const { return m_pagoFallidoGanador; }
    bool soyGanador() const { return m_soyGanador; }
    bool pagoFallidoMio() const { return m_pagoFallidoMio; }
    std::optional<chain::u256> reembolsoRecibido() const { return m_reembolsoRecibido; }
    QString reembolsoRecibidoTexto() const;
    bool timerFaseActivo() const { return activo(m_timerFase); }
    bool timerLimpiezaActivo() const { return activo(m_timerLimpieza); }
    bool timerPollingActivo() const { return activo(m_timerPolling); }
    bool timerContadorVisualActivo() const { return activo(m_timerContadorVisual); }
    bool timerRespaldoActivo() const { return activo(m_timerRespaldo); }
    bool timerRespaldoInicialActivo() const { return activo(m_timerRespaldoInicial); }
    int suscripciones() const;
    qreal scrollController() const { return m_scroll; }
    void setScrollController(qreal y);
    int casoMensajePagos() const;
    QString tituloMensajePagos() const;
    QString textoMensajePagos() const;
    bool isOpen() const { return m_life.isOpen(); }

signals:
    void parametrosChanged();
    void miNumeroChanged();
    void tiempoRestanteChanged();
    void participantesChanged();
    void segundosProximaActualizacionChanged();
    void segundosSalidaChanged();
    void avisoChanged();
    void ganadorChanged();
    void mostrandoGanadorChanged();
    void faseChanged();
    void pagosChanged();
    void recursosChanged();
    void scrollControllerChanged();
    // Leave: the screen replaces the whole navigation stack with a new nest screen. Emitted
    // once, by the end of the exit countdown or by confirmarSalida(true); the teardown follows.
    void salirAlNido();

public:
    // A draw log read: where it sits and what it says.
    struct LogSorteo {
        QString direccion;                 // topic 3, lower case
        chain::u256 valor;                 // the data word
        quint64 bloque = 0;
        std::optional<quint64> indice;     // log index, when the node gave one
        QString transaccion;               // lower case; empty when the node gave none
    };

private:
    static bool activo(const std::shared_ptr<Timer> &t) { return t && t->isActive(); }
    // A timer whose callback gets its own handle (to cancel itself and no other).
    std::shared_ptr<Timer> periodico(Millis period, std::function<void(Timer &)> tick);
    std::shared_ptr<Timer> unaVez(Millis delay, std::function<void()> fire);
    void cancelar(std::shared_ptr<Timer> &t);

    // Phases and timers.
    QCoro::Task<> arrancar();
    void _cargarPreferenciaMensaje();
    bool _guardarPreferenciaMensaje(bool valor);
    QCoro::Task<> _actualizarContadorParticipantes();
    void _iniciarPollingParticipantes();
    void _detenerPollingParticipantes();
    void _iniciarContadorVisualPolling();
    void _reiniciarContadorVisualPolling();
    QCoro::Task<> leerConteoDelTick(std::weak_ptr<Timer> timer);
    void conteoLeido(const chain::u256 &conteo);
    void _iniciarFaseEnviandoHuevos();
    void _iniciarFaseAbriendoHuevo();
    void tickFase(Timer &self, void (DrawTracker::*siguiente)());
    void _finalizarTemporizadores();
    void _iniciarLimpieza();
    void pedirSalida();

    // Winner detection.
    void _listenEvents();
    void _iniciarRespaldoBusquedaGanador();
    void armarBusqueda(std::shared_ptr<Timer> &slot);
    QCoro::Task<> _ejecutarBusquedaRespaldo();
    QCoro::Task<bool> _buscarGanadorDeclarado();
    void _detenerBusquedaGanador();
    void _buscarAhora();
    void _registrarGanador(const LogSorteo &ganador);
    void _mostrarGanadorYLimpiar();

    // The log checks. A log of the game contract with `topic` as its signature topic, mined
    // (a block number); and such a log of this nest and basket read whole.
    bool esDelContrato(const rpc::Log &log, const QString &topic) const;
    std::optional<LogSorteo> leerLogSorteo(const rpc::Log &log, const QString &topic) const;
    // A readable GanadorDeclarado of this basket at or after the entry's log.
    std::optional<LogSorteo> candidatoGanador(const rpc::Log &log) const;
    bool posteriorALaEntrada(const LogSorteo &l) const;

    // Payout outcome.
    QCoro::Task<> _consultarPagosDelSorteo(LogSorteo ganador);

    // Chain reads.
    template <typename T>
    QCoro::Task<Result<T>> _callWithRetry(std::function<void(std::function<void(Result<T>)>)> op);
    QCoro::Task<Result<chain::u256>> leerConteo();
    struct LogsLeidos {
        QList<rpc::Log> logs;
        std::optional<quint64> cabeza;   // the head block the range ended at, when it was read
    };
    QCoro::Task<Result<QList<rpc::Log>>> leerLogs(QString evento, quint64 desde, std::optional<quint64> hasta,
                                                  bool conReintento);
    QCoro::Task<Result<LogsLeidos>> logsDesde(QString evento, quint64 desde, std::optional<quint64> hasta,
                                              bool conReintento);

    void setTiempoRestante(int s);
    void setParticipantes(int n);
    void setSegundosProximaActualizacion(int s);
    void setSegundosSalida(int s);
    // Whole seconds until `finMs` (monotonic), rounded to the nearest: a tick a little early or
    // late shows the second it stands for.
    int segundosHasta(qint64 finMs) const;
    bool parametrosFijos() const { return m_started; }

    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    bool m_started = false;
    bool m_salidaPedida = false;

    QString m_rpcUrl;
    QString m_contractAddress;
    QString m_contractAbi;
    int m_nido = 0;
    int m_canasta = 0;
    int m_numeroJugador = 0;
    qint64 m_bloqueEntrada = 0;
    qint64 m_indiceLogEntrada = -1;
    QString m_walletAddress;

    QPointer<DrawChain> m_chain;
    int m_miNumero = 0;
    int m_tiempoRestante = 60;
    int m_participantes = 0;
    int m_segundosProximaActualizacion = 30;
    int m_segundosSalida = 10;
    bool m_mostrarMensaje = true;
    bool m_noVolverAMostrar = false;
    QString m_direccionGanador;
    int m_numeroGanador = 0;
    bool m_mostrandoGanador = false;
    bool m_sorteoIniciado = false;
    bool m_pollingActivo = false;
    bool m_faseEnviandoHuevos = false;
    bool m_faseAbriendoHuevo = false;
    bool m_limpiando = false;
    bool m_temporizadoresFinalizados = false;
    bool m_ganadorEncontrado = false;
    bool m_pagosConsultados = false;
    bool m_pagoFallidoGanador = false;
    bool m_soyGanador = false;
    bool m_pagoFallidoMio = false;
    std::optional<chain::u256> m_reembolsoRecibido;
    std::shared_ptr<Timer> m_timerFase;
    std::shared_ptr<Timer> m_timerLimpieza;
    std::shared_ptr<Timer> m_timerPolling;
    std::shared_ptr<Timer> m_timerContadorVisual;
    std::shared_ptr<Timer> m_timerRespaldo;
    std::shared_ptr<Timer> m_timerRespaldoInicial;
    QList<std::shared_ptr<rpc::LogSubscription>> m_suscripciones;
    qreal m_scroll = 0;
    qint64 m_finFase = 0;       // monotonic deadline of the running timed phase
    qint64 m_finSalida = 0;     // monotonic deadline of the exit countdown

    bool m_buscando = false;              // a backup search is under way
    bool m_buscarOtraVez = false;         // a live candidate came during it: search again at once
    // The earliest live GanadorDeclarado of this basket after the entry, not yet confirmed.
    std::optional<LogSorteo> m_candidato;
    // [bloqueEntrada, m_sinGanadorHasta] was read whole and holds no winner of this basket.
    std::optional<quint64> m_sinGanadorHasta;
    // The endpoint refused a range from bloqueEntrada to its head: read in windows from now on.
    bool m_rangoPorVentanas = false;
};

} // namespace zumbelo::game

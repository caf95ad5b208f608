#pragma once
// The incubator's state (Incubadora): it follows the round the player has just entered until it
// is decided, then leaves for a fresh nest screen. No QML here: the screen draws itself from
// these properties and turns salirAlNido() into "replace the whole stack with a new nest screen".
//
//   Opening ─ round found, first read ─┬─ filling ─> Polling (30 s reads, 1 s visible countdown)
//                                      ├─ full ────> Sending eggs (60 ticks) ─> Opening egg (60 ticks)
//                                      │             ─> Waiting for the winner (no limit)
//                                      │             ─ drawn ─> Winner and cleaning (10 s, or 30 s
//                                      │               with a payout message) ─> salirAlNido()
//                                      └─ voided (at any point) ─> Cleaning with the voided message (30 s)
//
// Everything is read from the contract's record of the round, resultadoRonda(nido, canasta,
// ronda), with eth_call: one read tells the players, the state, the winner and what became of
// every number's money (destinos), so an endpoint that refuses eth_getLogs and log filters
// follows the draw as well as any. The round is a parameter (the entry's, from the contract's
// records); when it is not given (-1) it is the round of the wallet's newest entry into this
// nest and basket (at block bloqueEntrada when that is given), read from entradasDe.
//
// Reads: every 30 s while the round fills (the visible countdown), every 5 s from the moment it
// is full until it is decided (kPeriodoResultado; bench/README.md, "Incubator polling"). A read
// is one eth_call; a failed read is simply the next one's turn (the first read of the screen
// is asked twice). The payout message comes from the same read: the player's own code and the
// winner's; a refund paid names its amount, the nest's price (precioNido, read once).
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
// layer), recursosChanged (timers running).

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

    // The values the screen opens with. Set before start(); fixed after.
    Q_PROPERTY(QString rpcUrl READ rpcUrl WRITE setRpcUrl NOTIFY parametrosChanged)
    Q_PROPERTY(QString contractAddress READ contractAddress WRITE setContractAddress NOTIFY parametrosChanged)
    Q_PROPERTY(QString contractAbi READ contractAbi WRITE setContractAbi NOTIFY parametrosChanged)
    Q_PROPERTY(int nido READ nido WRITE setNido NOTIFY parametrosChanged)
    Q_PROPERTY(int canasta READ canasta WRITE setCanasta NOTIFY parametrosChanged)
    Q_PROPERTY(int numeroJugador READ numeroJugador WRITE setNumeroJugador NOTIFY parametrosChanged)
    // The entry's block; 0 when unknown. Only used to pick the entry when the round is not given.
    Q_PROPERTY(qint64 bloqueEntrada READ bloqueEntrada WRITE setBloqueEntrada NOTIFY parametrosChanged)
    // The entry's round; -1 (any negative value is stored as -1) when not given: read then from
    // the wallet's entries.
    Q_PROPERTY(qint64 ronda READ ronda WRITE setRonda NOTIFY parametrosChanged)
    Q_PROPERTY(QString walletAddress READ walletAddress WRITE setWalletAddress NOTIFY parametrosChanged)

    // The state record.
    Q_PROPERTY(QObject *ethClient READ ethClient NOTIFY recursosChanged)
    Q_PROPERTY(int miNumero READ miNumero NOTIFY miNumeroChanged)
    // The round followed, once known (-1 before).
    Q_PROPERTY(qint64 rondaSeguida READ rondaSeguida NOTIFY parametrosChanged)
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
    // The round was voided: every entry credited to its player.
    Q_PROPERTY(bool anulada READ anulada NOTIFY pagosChanged)
    // Timers under way.
    Q_PROPERTY(bool timerFase READ timerFaseActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerLimpieza READ timerLimpiezaActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerPolling READ timerPollingActivo NOTIFY recursosChanged)
    Q_PROPERTY(bool timerContadorVisual READ timerContadorVisualActivo NOTIFY recursosChanged)
    // The next read of a full round's result is armed.
    Q_PROPERTY(bool timerResultado READ timerResultadoActivo NOTIFY recursosChanged)
    // The scroll position of the screen's column, kept here for the screen.
    Q_PROPERTY(qreal scrollController READ scrollController WRITE setScrollController NOTIFY scrollControllerChanged)

    // The payout message box: case 0 (no box) to 5, its title and its body.
    Q_PROPERTY(int casoMensajePagos READ casoMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(QString tituloMensajePagos READ tituloMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(QString textoMensajePagos READ textoMensajePagos NOTIFY pagosChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY recursosChanged)

public:
    // The chain the tracker uses; by default RpcDrawChain over rpcUrl and contractAddress. The
    // tracker owns what it gets and closes it at the teardown.
    using ChainFactory = std::function<DrawChain *(const DrawTracker &)>;

    struct Options {
        Clock *clock = nullptr;                       // null: Clock::system()
        ChainFactory chain;                           // null: the RPC one
        QString preferencesFile;                      // empty: AppConfig / default location
        std::chrono::milliseconds rpcTimeout{20000};  // per request of the RPC chain
    };

    // Reads of the round's record: while it fills, and from full until decided.
    static constexpr Millis kPeriodoLlenado = std::chrono::seconds(30);
    static constexpr Millis kPeriodoResultado = std::chrono::seconds(5);

    explicit DrawTracker(QObject *parent = nullptr);
    explicit DrawTracker(Options options, QObject *parent = nullptr);
    ~DrawTracker() override;

    // The screen opens: the notice flag, the chain client, the round (when not given), the first
    // read of its record, then the polling that fits what it said. Once only.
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
    qint64 ronda() const { return m_rondaParametro; }
    qint64 rondaSeguida() const { return m_ronda ? qint64(*m_ronda) : -1; }
    QString walletAddress() const { return m_walletAddress; }
    void setRpcUrl(const QString &v);
    void setContractAddress(const QString &v);
    void setContractAbi(const QString &v);
    void setNido(int v);
    void setCanasta(int v);
    void setNumeroJugador(int v);
    void setBloqueEntrada(qint64 v);
    void setRonda(qint64 v);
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
    bool anulada() const { return m_anulada; }
    bool timerFaseActivo() const { return activo(m_timerFase); }
    bool timerLimpiezaActivo() const { return activo(m_timerLimpieza); }
    bool timerPollingActivo() const { return activo(m_timerPolling); }
    bool timerContadorVisualActivo() const { return activo(m_timerContadorVisual); }
    bool timerResultadoActivo() const { return activo(m_timerResultado); }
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

private:
    static bool activo(const std::shared_ptr<Timer> &t) { return t && t->isActive(); }
    // A timer whose callback gets its own handle (to cancel itself and no other).
    std::shared_ptr<Timer> periodico(Millis period, std::function<void(Timer &)> tick);
    std::shared_ptr<Timer> unaVez(Millis delay, std::function<void()> fire);
    void cancelar(std::shared_ptr<Timer> &t);

    // Opening, the filling polling and the phases.
    QCoro::Task<> arrancar();
    void _cargarPreferenciaMensaje();
    bool _guardarPreferenciaMensaje(bool valor);
    void _iniciarPollingParticipantes();
    void _detenerPollingParticipantes();
    void _iniciarContadorVisualPolling();
    void _reiniciarContadorVisualPolling();
    QCoro::Task<> leerDelTick(std::weak_ptr<Timer> timer);
    void _iniciarFaseEnviandoHuevos();
    void _iniciarFaseAbriendoHuevo();
    void tickFase(Timer &self, void (DrawTracker::*siguiente)());
    void _finalizarTemporizadores();
    void _iniciarLimpieza();
    void pedirSalida();

    // The round's record: what a read says, applied.
    void aplicar(const records::ResultadoRonda &r);
    void armarLecturaResultado();
    QCoro::Task<> leerResultado();
    void _registrarGanador(const records::ResultadoRonda &r);
    void _mostrarGanadorYLimpiar();
    void _anular();
    // The payout message from the drawn round's codes; the refund's amount read when paid.
    QCoro::Task<> _consultarPagosDelSorteo(records::ResultadoRonda r);

    // Chain reads.
    template <typename T>
    QCoro::Task<Result<T>> _callWithRetry(std::function<void(std::function<void(Result<T>)>)> op, int intentos);
    QCoro::Task<Result<records::ResultadoRonda>> leerRonda(int intentos);
    // The round of the wallet's newest entry into this basket; none when not found or unread.
    QCoro::Task<std::optional<quint64>> buscarRonda();
    // The round known or found; false while it cannot be read.
    QCoro::Task<bool> asegurarRonda();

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
    qint64 m_rondaParametro = -1;
    std::optional<quint64> m_ronda;   // the round followed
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
    std::shared_ptr<Timer> m_timerResultado;
    bool m_leyendoResultado = false;
    bool m_anulada = false;
    qreal m_scroll = 0;
    qint64 m_finFase = 0;       // monotonic deadline of the running timed phase
    qint64 m_finSalida = 0;     // monotonic deadline of the exit countdown

};

} // namespace zumbelo::game

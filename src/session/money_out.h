#pragma once
// Money out of the game contract, beneath the screens: what the wallet was credited
// (pagosPendientes), whether the game is paused, the refund delays, which exits are open for a
// payment hash or a basket, and the three journaled exits (game::ExitRun) with their
// confirmation.
//
// A flow: retirar() / reembolsarHash() / reembolsarCanasta() settles the journal's open exits,
// reads the gas price and the estimate (a refusal by the contract is said at once, in
// Spanish), then emits `confirmar` with the text and its fee line; the view answers with
// responderConfirmacion(). The withdrawal goes to the wallet's own address. After an exit
// ends, the credit is read again and `salidaTerminada` lets the screen refresh its balance.
//
// One per screen, over the process's wallet and endpoint models. With no configured contract
// every operation does nothing. Everything runs on the UI thread; every completion checks this
// object's Lifetime first.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/exits.h"
#include "game/replacement.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace zumbelo::session {

class EndpointModel;
class WalletModel;

class MoneyOut : public QObject {
    Q_OBJECT
    // The credit waiting to be withdrawn (0 until read) and its text ("0.02 BNB").
    Q_PROPERTY(bool hayPendiente READ hayPendiente NOTIFY pendienteChanged)
    Q_PROPERTY(QString pendienteWei READ pendienteWei NOTIFY pendienteChanged)
    Q_PROPERTY(QString pendienteBnb READ pendienteBnb NOTIFY pendienteChanged)
    Q_PROPERTY(bool pausado READ pausado NOTIFY pendienteChanged)
    // A flow runs (its controls are disabled meanwhile).
    Q_PROPERTY(bool ocupado READ ocupado NOTIFY ocupadoChanged)

public:
    MoneyOut(WalletModel &wallet, EndpointModel &endpoints, QString contractAddress, Clock *clock,
             QObject *parent = nullptr);
    ~MoneyOut() override;

    // No completion changes anything afterwards.
    void close();

    bool hayPendiente() const { return m_pendiente > 0; }
    QString pendienteWei() const;
    QString pendienteBnb() const;
    chain::u256 pendiente() const { return m_pendiente; }
    bool pausado() const { return m_pausado; }
    bool ocupado() const { return m_busy; }

    // Reads pagosPendientes(wallet), pausado() and the PLAZO_* constants (once).
    Q_INVOKABLE void actualizar();
    QCoro::Task<bool> refresh();

    // Which exit is open for an unused hash of the wallet, or for a basket of the wallet's
    // current round. The answer comes as salidaHash / salidaCanasta with a map
    // {estado: "ninguna" | "espera" | "abierta", abreEn: chain time in ms (0 when never)}.
    Q_INVOKABLE void consultarHash(const QString &hashPago);
    Q_INVOKABLE void consultarCanasta(int nido, int canasta);
    QCoro::Task<std::optional<game::ExitWindow>> hashWindow(QString hashPago);
    QCoro::Task<std::optional<game::ExitWindow>> basketWindow(int nido, int canasta);
    static QVariantMap windowMap(const game::ExitWindow &w);

    // The flows (ignored while one runs).
    Q_INVOKABLE void retirar();
    Q_INVOKABLE void reembolsarHash(const QString &hashPago, int nido = 0);
    Q_INVOKABLE void reembolsarCanasta(int nido, int canasta);
    // The confirmation's answer: true sends, anything else ends the flow.
    Q_INVOKABLE void responderConfirmacion(bool aceptar);
    // The whole flow as one task, the confirmation answered through responderConfirmacion().
    QCoro::Task<game::ExitOutcome> runExit(game::ExitRequest request);
    // The exit last found unconfirmed after its wait or at a press (salidaPendiente): sped up
    // (the same exit at its nonce, at a higher gas price) or cancelled (0 BNB to the wallet
    // itself at that nonce). Reads the ceiling and the price and asks confirmarReemplazo with the
    // fee line; the answer comes back through responderReemplazo.
    Q_INVOKABLE void reemplazarSalida(bool cancelar);
    Q_INVOKABLE void responderReemplazo(bool ok);
    QCoro::Task<> replacementTask(game::ExitRequest request, bool cancelar);

signals:
    void pendienteChanged();
    void ocupadoChanged();
    void message(const QString &text, int durationMs);
    // The confirmation to show: title, text (with its fee line) and the accepting button's text.
    void confirmar(const QString &titulo, const QString &texto, const QString &aceptar);
    void salidaHash(const QString &hashPago, const QVariantMap &salida);
    void salidaCanasta(int nido, int canasta, const QVariantMap &salida);
    // An exit ended (any outcome but Cancelled); `ok` when it was mined with success.
    void salidaTerminada(int kind, bool ok);
    // An exit is still unconfirmed: wait, speed it up or cancel it (reemplazarSalida). Without a
    // view connected to it, the pending text goes to `message` instead.
    void salidaPendiente(const QString &titulo, const QString &texto);
    void confirmarReemplazo(const QString &titulo, const QString &texto, const QString &aceptar);

private:
    game::ExitSetup exitSetup() const;
    void setBusy(bool b);
    void start(game::ExitRequest request);
    QCoro::Task<std::optional<quint64>> chainNow();
    QCoro::Task<bool> loadConstants();

    WalletModel &m_wallet;
    EndpointModel &m_endpoints;
    QString m_contractAddress;
    bool m_configured = false;
    Clock *m_clock;
    Lifetime m_life;
    chain::u256 m_pendiente;
    bool m_pausado = false;
    bool m_busy = false;
    std::optional<quint64> m_plazoHash;
    std::optional<quint64> m_plazoCanasta;
    std::optional<quint64> m_plazoSorteo;
    std::function<void(bool)> m_answer;   // the open confirmation's continuation
    // The exit last found unconfirmed, and the replacement waiting for the player's answer.
    std::optional<game::ExitRequest> m_salidaPendiente;
    std::optional<game::ReadyReplacement> m_replacement;
    // Says that `request` is still unconfirmed: the dialog when a view shows it, else a message.
    void announcePending(const game::ExitRequest &request);
    QCoro::Task<> sendReplacementTask();
};

} // namespace zumbelo::session

#pragma once
// The incubator's state object as the QML type IncubadoraState: the draw tracker on the app's
// UI clock (a test's manual clock when one is installed), and what the screen adds to it:
//  - whether the winner is this wallet, and then the prize in BNB (the nest's price read from the
//    contract times ten players times the winner's percentage);
//  - a desktop notification of the winner when the window is not active (notificadorGanador());
//  - for the payout messages that point at money held by the contract, where to withdraw it, and
//    a link to the contract's events on the chain's explorer (none on the sandbox);
//  - the refund of the basket when its round stalled past the contract's delay (session::MoneyOut
//    over the process's wallet, when that wallet is the one of this entry).

#include "app/shell/ui_clock.h"
#include "chain/u256.h"
#include "game/draw_tracker.h"

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace zumbelo::desktop {
class DesktopNotifier;
}
namespace zumbelo::session {
class MoneyOut;
}

namespace zumbelo::incubadora {

// The process-wide notifier of winners (session bus), made on first use. The application gives
// it its window (setWindow) once the window exists.
desktop::DesktopNotifier &notificadorGanador();

class IncubadoraState : public game::DrawTracker {
    Q_OBJECT
    QML_ELEMENT

    // The chain the contract lives on: which explorer the links open (0: none).
    Q_PROPERTY(int chainId READ chainId WRITE setChainId NOTIFY parametrosChanged)
    // The known winner is this wallet.
    Q_PROPERTY(bool ganeYo READ ganeYo NOTIFY ganadorChanged)
    // The prize in BNB ("0.18"), once read; empty before, or when it could not be read.
    Q_PROPERTY(QString premioBnb READ premioBnb NOTIFY premioChanged)
    // The line under the payout message that says where the money can be withdrawn; empty for
    // the messages with nothing to withdraw.
    Q_PROPERTY(QString lineaRetiro READ lineaRetiro NOTIFY pagosChanged)
    // The contract's events on the explorer, for the messages that send the player there; empty
    // otherwise, or without an explorer for the chain.
    Q_PROPERTY(QUrl urlEventos READ urlEventos NOTIFY pagosChanged)
    Q_PROPERTY(QString textoVerEnExplorador READ textoVerEnExplorador CONSTANT)
    // The contract lets this wallet refund the basket's round now; a refund flow runs.
    Q_PROPERTY(bool reembolsoCanastaAbierto READ reembolsoCanastaAbierto NOTIFY salidaChanged)
    Q_PROPERTY(bool salidaOcupada READ salidaOcupada NOTIFY salidaChanged)

public:
    explicit IncubadoraState(QObject *parent = nullptr);
    IncubadoraState(Options options, QObject *parent = nullptr);

    int chainId() const { return m_chainId; }
    void setChainId(int v);
    bool ganeYo() const;
    QString premioBnb() const { return m_premio ? formatearBnb(*m_premio) : QString(); }
    std::optional<chain::u256> premio() const { return m_premio; }
    QString lineaRetiro() const;
    QUrl urlEventos() const;
    static QString textoVerEnExplorador();

    Q_INVOKABLE void abrirEventos() const;

    bool reembolsoCanastaAbierto() const { return m_reembolsoAbierto; }
    bool salidaOcupada() const;
    // Asks the contract whether the basket's refund is open for this wallet.
    Q_INVOKABLE void consultarSalida();
    // The refund flow: its confirmation comes as confirmarSalidaCanasta, answered with
    // responderSalida().
    Q_INVOKABLE void reembolsarCanasta();
    Q_INVOKABLE void responderSalida(bool aceptar);
    // The refund still unconfirmed (salidaPendiente): sped up or cancelled through the money-out
    // model, confirmed with the fee line (confirmarReemplazoSalida, answered here).
    Q_INVOKABLE void reemplazarSalida(bool cancelar);
    Q_INVOKABLE void responderReemplazoSalida(bool aceptar);

    // The withdrawal lines of the payout messages 2, 3 and 5 (a voided round).
    static QString lineaRetiroPagoGanador();
    static QString lineaRetiroReembolso();
    static QString lineaRetiroEntrada();

signals:
    void premioChanged();
    // The winner notification was handed to the notifier (sent or not).
    void notificacionPedida(bool enviada);
    void salidaChanged();
    void confirmarSalidaCanasta(const QString &titulo, const QString &texto);
    void salidaPendiente(const QString &titulo, const QString &texto);
    void confirmarReemplazoSalida(const QString &titulo, const QString &texto, const QString &aceptar);
    void mensaje(const QString &texto, int duracionMs);

private:
    static Options options();
    void alCambiarGanador();
    QCoro::Task<> leerPremioYNotificar();
    void notificar();

    int m_chainId = 0;
    bool m_notificado = false;
    bool m_premioPedido = false;
    std::optional<chain::u256> m_premio;
    session::MoneyOut *salidas();
    session::MoneyOut *m_salidas = nullptr;
    bool m_reembolsoAbierto = false;
};

} // namespace zumbelo::incubadora

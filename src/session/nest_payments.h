#pragma once
// The three nests of the nest screen, below the view: their prices read from the contract,
// and everything between a press on a nest and the baskets screen. A press settles that
// nest's open journal records, checks the nest's stored hashes against the chain and offers
// the newest unspent one or a payment (opcionesNido); "Pagar" reads the gas price and asks for
// the confirmation with the highest network fee (confirmarPago); the payment runs as
// game::PaymentRun and ends in pagoConfirmado or a message; a typed hash is checked before the
// baskets screen opens (abrirCanastas, with the nine values it opens with). Open payments and
// entries of the journal are resolved once, in the background, when the screen opens.
//
// One per nest screen, owned by its state, over the process's wallet and endpoint models.
// With no configured contract (the zero address) every operation does nothing.
//
// Everything runs on the UI thread; every completion checks this object's Lifetime first.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/payment_run.h"
#include "game/replacement.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace zumbelo::session {

class EndpointModel;
class WalletModel;

class NestPayments : public QObject {
    Q_OBJECT
public:
    NestPayments(WalletModel &wallet, EndpointModel &endpoints, QString contractAddress, Clock *clock,
                 QObject *parent = nullptr);
    ~NestPayments() override;

    // No completion changes anything afterwards.
    void close();
    bool isOpen() const { return m_life.isOpen(); }

    QString contractAddress() const { return m_contractAddress; }
    // A contract to talk to: a valid address other than the zero address.
    bool contractConfigured() const { return m_configured; }

    // Prices: the built-in ones until precioNido answers; a failed read keeps what is shown.
    void fetchPrices();
    std::optional<double> precioVisual(int nido) const;
    chain::u256 precioWei(int nido) const;
    QVariantMap preciosVisualesMap() const;

    // A press on a nest (ignored while a check or a payment runs).
    void press(int nido, const QString &nombre);
    QCoro::Task<> options(int nido, QString nombre);
    QCoro::Task<> checkLedger(int nido);
    // "Pagar": reads the gas price; the confirmation shows the highest fee at that price, and
    // the payment pays no more.
    void askConfirmation(int nido, const QString &nombre);
    void askHash(int nido, const QString &initial);
    // "Entrar" of the enter-hash dialog: true when the hash is valid and the baskets screen opens.
    bool enterWithHash(int nido, const QString &text);
    // The confirmation's "Pagar".
    void pay(int nido);
    QCoro::Task<> payTask(int nido);
    // The success dialog's button: opens the baskets screen with the hash.
    void continueWithHash(int nido, const QString &hash);
    // Every open payment and entry of the journal, once per screen.
    QCoro::Task<> recover();
    // A payment of `nido` still unconfirmed after a press (pagoPendiente): sped up (the same
    // payment at its nonce, at a higher gas price) or cancelled (0 BNB to the wallet itself at
    // that nonce). Reads the price under the chain's ceiling and asks confirmarReemplazo with
    // the fee line; the answer comes back through responderReemplazo.
    Q_INVOKABLE void reemplazarPago(int nido, bool cancelar);
    Q_INVOKABLE void responderReemplazo(bool ok);
    // The nine values the baskets screen opens with.
    QVariantMap valoresCanastas(int nido, const QString &hashPago) const;

    bool progressVisible() const { return m_progressVisible; }
    QString progressTitle() const { return m_progressTitle; }
    QString progressText() const { return m_progressText; }

signals:
    void pricesChanged();
    void ledgerChanged();
    void progressChanged();
    void message(const QString &text, int durationMs);
    void opcionesNido(int nido, const QString &nombre, const QString &texto, const QString &hash);
    void confirmarPago(int nido, const QString &nombre, const QString &texto);
    void ingresarHash(int nido, const QString &initial);
    void pagoConfirmado(int nido, const QString &hash);
    void abrirCanastas(const QVariantMap &valores);
    // A press found the nest's earlier payment still unconfirmed: wait, speed it up or cancel it.
    void pagoPendiente(int nido, const QString &nombre, const QString &texto);
    void confirmarReemplazo(const QString &titulo, const QString &texto, const QString &aceptar);

private:
    void say(const QString &text, int ms);
    void setProgress(bool visible, const QString &title = {}, const QString &text = {});
    void setPrecio(int nido, const chain::u256 &wei);
    void fetchPrecio(int nido, std::shared_ptr<void> contract);
    QCoro::Task<> confirmationTask(int nido, QString nombre);
    QCoro::Task<> replacementTask(int nido, bool cancelar);
    QCoro::Task<> sendReplacementTask();
    game::PaymentSetup paymentSetup(const Lifetime::Token &alive) const;

    WalletModel &m_wallet;
    EndpointModel &m_endpoints;
    QString m_contractAddress;
    bool m_configured = false;
    Clock *m_clock;
    Lifetime m_life;
    bool m_flowRunning = false;
    bool m_recoveryStarted = false;
    bool m_progressVisible = false;
    QString m_progressTitle;
    QString m_progressText;
    QList<std::pair<int, double>> m_precios{{1, 0.01}, {2, 0.02}, {3, 0.03}};
    QList<std::pair<int, chain::u256>> m_preciosWei;
    QList<std::pair<int, chain::u256>> m_confirmedPrices;
    QList<std::pair<int, chain::u256>> m_confirmedGasPrices;
    QList<std::pair<int, game::FeePolicy>> m_confirmedFees;   // the ceilings the confirmations showed
    // The replacement waiting for the player's answer.
    std::optional<game::ReadyReplacement> m_replacement;
};

} // namespace zumbelo::session

#pragma once
// The wallet's money left in earlier game contracts, and their exits. A new deployment does not
// move the old contract's money: the wallet's credit (pagosPendientes), its unused paid hashes
// and its entries in rounds that never ended stay there, and only that contract's own exits
// (withdrawal, hash refund, basket refund) bring them back. Nothing new is paid or entered there.
//
// For each configured earlier contract (AppConfig::previousContracts) one MoneyOut does the exit
// flows, journaled and confirmed with their fee line like the current contract's; this model
// reads what each contract still holds for the wallet and lists one row per exit:
//   - the credit, while above zero;
//   - every unused hash in the contract's record of the wallet's payments (pagosDe), open or
//     with the time it opens;
//   - every basket of the wallet's newest entries (historialDe) whose round is not decided,
//     once its refund is open.
// Each row: {tipo: "retirar" | "hash" | "canasta", texto, boton, abierta}. The rows are read
// again at actualizar(), and after any exit ends.
//
// Confirmations come from the contract's MoneyOut through this model's signals (the same as
// MoneyOut's) and go back with responderConfirmacion / reemplazarSalida / responderReemplazo.
// With no earlier contract configured, nothing is read and nothing is asked.

#include "core/clock.h"
#include "core/lifetime.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace zumbelo::session {

class EndpointModel;
class MoneyOut;
class WalletModel;

class EarlierContracts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList salidas READ salidas NOTIFY salidasChanged)
    // An exit or a read runs (the rows' buttons are disabled meanwhile).
    Q_PROPERTY(bool ocupado READ ocupado NOTIFY ocupadoChanged)

public:
    // At most this many unused hashes of one contract are looked at (each costs a few reads);
    // the oldest first, as their refunds open first.
    static constexpr int kMaxHashes = 20;
    // Pages of the wallet's payments read per contract (50 payments a page).
    static constexpr int kMaxPaginasPagos = 10;

    EarlierContracts(WalletModel &wallet, EndpointModel &endpoints, QStringList contracts, Clock *clock,
                     QObject *parent = nullptr);
    ~EarlierContracts() override;

    // No completion changes anything afterwards.
    void close();

    QVariantList salidas() const;
    bool ocupado() const;
    const QStringList &contratos() const { return m_contracts; }
    // The exits of earlier contract `i` (tests).
    MoneyOut *salidasDe(int i) const { return i >= 0 && i < m_outs.size() ? m_outs[i] : nullptr; }

    Q_INVOKABLE void actualizar();
    QCoro::Task<> refresh();

    // Starts row `index`'s exit (ignored when it is not open or a flow runs).
    Q_INVOKABLE void salir(int index);
    Q_INVOKABLE void responderConfirmacion(bool aceptar);
    Q_INVOKABLE void reemplazarSalida(bool cancelar);
    Q_INVOKABLE void responderReemplazo(bool aceptar);

signals:
    void salidasChanged();
    void ocupadoChanged();
    void message(const QString &text, int durationMs);
    // An exit of an earlier contract ended (the wallet's balance may have changed).
    void salidaTerminada();
    void confirmar(const QString &titulo, const QString &texto, const QString &aceptar);
    void salidaPendiente(const QString &titulo, const QString &texto);
    void confirmarReemplazo(const QString &titulo, const QString &texto, const QString &aceptar);

private:
    enum class Tipo { Retirar, Hash, Canasta };
    struct Salida {
        int contrato = 0;  // index into m_outs
        Tipo tipo = Tipo::Retirar;
        QString hash;
        int nido = 0;
        int canasta = 0;
        bool abierta = true;
        quint64 abreEn = 0;  // chain seconds, a waiting hash
        QString monto;       // the credit, "0.01"
    };
    QCoro::Task<QList<Salida>> readContract(int i);
    void setReading(bool reading);

    WalletModel &m_wallet;
    EndpointModel &m_endpoints;
    QStringList m_contracts;
    Clock *m_clock;
    Lifetime m_life;
    QList<MoneyOut *> m_outs;
    QList<Salida> m_rows;
    bool m_reading = false;
    bool m_again = false;                // a read was asked while one ran
    QPointer<MoneyOut> m_asking;         // whose confirmation is open
    QPointer<MoneyOut> m_pending;        // whose exit was last found unconfirmed
};

} // namespace zumbelo::session

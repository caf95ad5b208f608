#pragma once
// The state of "Mis sorteos": the wallet's draws, newest first, read back from the chain and
// the transaction journal (session::DrawBook over its own client), with what each row offers:
// "Seguir sorteo" for a running draw (the incubator's values) and "Ver en el explorador" for a
// row with a transaction on a chain that has a built-in explorer (never in the sandbox).
//
// The exits the contract has open for this wallet, through session::MoneyOut over the process's
// wallet (only when it is the wallet shown): a running row whose basket is stalled past its
// time offers "Reembolsar canasta" (fila.reembolsar), and the ledger's unused hashes past their
// delay are listed with their refund (hashesReembolsables). Nothing is offered while an exit is
// not open; after an exit ends, the rows and the hashes are read again.
//
// It opens with the values the nest screen gives (valoresSorteos there). Every completion
// checks the screen's Lifetime first.

#include "core/clock.h"
#include "core/lifetime.h"
#include "game/draw_history.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace zumbelo::game {
class HashLedger;
}
namespace zumbelo::rpc {
class RpcClient;
}
namespace zumbelo::session {
class DrawBook;
class MoneyOut;
class Session;
}

namespace zumbelo::sorteos {

class SorteosScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The values from the nest screen.
    Q_PROPERTY(QString rpcUrl MEMBER m_rpcUrl NOTIFY valuesChanged)
    Q_PROPERTY(QString contractAddress MEMBER m_contractAddress NOTIFY valuesChanged)
    Q_PROPERTY(QString contractAbi MEMBER m_contractAbi NOTIFY valuesChanged)
    Q_PROPERTY(QString walletAddress MEMBER m_walletAddress NOTIFY valuesChanged)
    Q_PROPERTY(int chainId MEMBER m_chainId NOTIFY valuesChanged)
    Q_PROPERTY(QVariantMap precios MEMBER m_precios NOTIFY valuesChanged)   // nest -> wei (decimal text)

    // Each row: DrawRow::toVariant() plus titulo, fechaTexto and explorador (URL text, "" for none).
    Q_PROPERTY(QVariantList filas READ filas NOTIFY filasChanged)
    Q_PROPERTY(bool cargando READ cargando NOTIFY filasChanged)
    // Shown in place of the rows: loading, none, or why nothing could be read.
    Q_PROPERTY(QString aviso READ aviso NOTIFY filasChanged)
    // The ledger's unused hashes past their delay: {hash, nido, texto}.
    Q_PROPERTY(QVariantList hashesReembolsables READ hashesReembolsables NOTIFY filasChanged)
    // An exit runs (its buttons are disabled meanwhile).
    Q_PROPERTY(bool salidaOcupada READ salidaOcupada NOTIFY salidaOcupadaChanged)

public:
    struct Options {
        QString preferencesFile;                  // empty: AppConfig / default location
        QString keyringService;                   // the journal's; empty: AppConfig
        std::optional<bool> sandbox;              // none: AppConfig::current().sandbox
        Clock *clock = nullptr;                   // null: uiClock()
        std::chrono::milliseconds rpcTimeout{20000};
        session::Session *session = nullptr;      // the exits' wallet and endpoint; null: Session::shared
    };

    explicit SorteosScreenState(QObject *parent = nullptr);
    SorteosScreenState(Options options, QObject *parent = nullptr);
    ~SorteosScreenState() override;

    // Reads the rows (once per call; a call while reading does nothing).
    Q_INVOKABLE void start();
    Q_INVOKABLE void close();
    Q_INVOKABLE void actualizar() { start(); }

    // "Seguir sorteo" of row `index`: the incubator's values (its round among them), or an empty
    // map when the row is not running.
    Q_INVOKABLE QVariantMap valoresIncubadora(int index) const;
    Q_INVOKABLE void seguir(int index);
    // "Ver en el explorador" of row `index`.
    Q_INVOKABLE void verEnExplorador(int index);

    // The refund of row `index`'s stalled basket / of unused hash `index`; nothing unless open.
    Q_INVOKABLE void reembolsarCanasta(int index);
    Q_INVOKABLE void reembolsarHash(int index);
    // The exit confirmation's answer.
    Q_INVOKABLE void responderSalida(bool aceptar);
    // An exit still unconfirmed (salidaPendiente): sped up or cancelled through the money-out
    // model, confirmed with the fee line (confirmarReemplazoSalida, answered here).
    Q_INVOKABLE void reemplazarSalida(bool cancelar);
    Q_INVOKABLE void responderReemplazoSalida(bool aceptar);

    QVariantList filas() const { return m_filas; }
    QVariantList hashesReembolsables() const { return m_hashes; }
    bool salidaOcupada() const;
    bool cargando() const { return m_cargando; }
    QString aviso() const;
    const QList<game::DrawRow> &rows() const { return m_rows; }
    // The explorer link of a row: its entry's transaction when the journal knows it, else the
    // entry's block; empty in the sandbox or on a chain without an explorer.
    QUrl explorerUrl(const game::DrawRow &row) const;

signals:
    void valuesChanged();
    void filasChanged();
    void abrirIncubadora(const QVariantMap &valores);
    void message(const QString &text, int durationMs);
    void salidaOcupadaChanged();
    // The exit's confirmation: title, text (with its fee line) and the accepting button's text.
    void confirmarSalida(const QString &titulo, const QString &texto, const QString &aceptar);
    // An exit still unconfirmed: wait, speed it up or cancel it; the replacement's confirmation.
    void salidaPendiente(const QString &titulo, const QString &texto);
    void confirmarReemplazoSalida(const QString &titulo, const QString &texto, const QString &aceptar);

private:
    QCoro::Task<> read();
    // Which exits are open: the running rows' baskets and the ledger's hashes.
    QCoro::Task<> readExits();
    session::MoneyOut *salidas();

    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    QString m_rpcUrl, m_contractAddress, m_contractAbi, m_walletAddress;
    int m_chainId = 0;
    QVariantMap m_precios;
    rpc::RpcClient *m_client = nullptr;
    session::DrawBook *m_book = nullptr;
    QList<game::DrawRow> m_rows;
    QVariantList m_filas;
    QVariantList m_hashes;
    session::MoneyOut *m_salidas = nullptr;
    std::shared_ptr<game::HashLedger> m_ledger;   // the process wallet's, when it is the one shown
    bool m_cargando = false;
    bool m_leido = false;
    QString m_error;
};

} // namespace zumbelo::sorteos

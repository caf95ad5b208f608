#pragma once
// "Mis sorteos": the wallet's draws, newest first, read from the game contract's records with
// eth_call (no logs): the wallet's entries with their block's time and their round's record
// (historialDe, one call per page of at most 50, read from the end until an entry older than
// 30 days, or the first entry), plus the entries of the transaction journal the records do not
// show yet. A new machine with the same phrase sees the same rows. A round or a time a page
// lacks is read on its own (resultadoRonda, eth_getBlockByNumber).
//
// What never changes again is kept in the preferences, under a key of its chain id, contract
// and wallet ("historialSorteos/<chain id>/<contract>/<wallet>"), so a testnet's or an earlier
// contract's rounds never mix with these: decided rounds (drawn or voided) and block times.
// A later opening reads the pages again (one call per 50 entries).
//
// A running row carries what the incubator opens with (besides the endpoint and the interface,
// which the screen holds): nido, canasta, numeroJugador, bloqueEntrada, ronda, walletAddress.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/contract_records.h"
#include "game/draw_chain.h"
#include "game/tx_journal.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <optional>

namespace zumbelo::game {

struct DrawRow {
    enum class Estado {
        Enviada,            // journaled entry the records do not show yet
        EnCurso,            // the round is filling or drawing
        Ganado,             // the wallet won and was paid (premio: 90 % of the pot, when the price is known)
        GanadoPorOtro,      // another player won: numeroGanador
        Reembolsado,        // the winner refused the prize: the entry came back (monto)
        PagoPendiente,      // a refund or a voided round's entry credited in pagosPendientes (monto)
        PremioNoEntregado,  // the wallet won but refused the prize: the others were refunded
    };
    Estado estado = Estado::EnCurso;
    int nido = 0;
    int canasta = 0;
    int numero = 0;                     // the wallet's number (0 while Enviada)
    quint64 bloqueEntrada = 0;
    qint64 ronda = -1;                  // -1 while Enviada
    QString hashPago;                   // the payment hash the entry spent
    QString txEntrada;                  // the entry's transaction, when the journal holds it
    int numeroGanador = 0;
    QString direccionGanador;
    std::optional<chain::u256> monto;   // Ganado: the prize; Reembolsado / PagoPendiente: the amount
    std::optional<qint64> fecha;        // seconds since the epoch: the entry's block time (Enviada: sent time)
    bool anulada = false;               // the round was voided and every entry credited

    bool operator==(const DrawRow &) const = default;
    // "En curso", "🏆 ¡Ganaste 0.09 BNB!", "Ganó el Nº 4", ...
    QString estadoTexto() const;
    // Every field for QML: estado (text of the enum), estadoTexto, nido, canasta, numero,
    // bloqueEntrada, ronda, hashPago, txEntrada, numeroGanador, direccionGanador, anulada, monto
    // (wei, decimal text or ""), montoBnb, fecha (ms since the epoch or 0), seguir (true when the
    // incubator can open for it).
    QVariantMap toVariant() const;
};

// The key of a round: "nido:canasta:ronda".
QString roundKey(int nido, int canasta, quint64 ronda);

// What the preferences keep per chain, contract and wallet.
struct HistoryStore {
    QMap<QString, records::ResultadoRonda> rondas;   // decided rounds only
    QMap<quint64, qint64> tiempos;                   // block -> seconds since the epoch

    QJsonObject toJson() const;
    // Anything unreadable reads as nothing (read again from the chain).
    static HistoryStore fromJson(const QJsonObject &o);
};
// "historialSorteos/<chain id>/<contract>/<wallet>", addresses in lower case.
QString historyStoreKey(quint64 chainId, const QString &contract, const QString &wallet);
HistoryStore loadHistoryStore(const QString &preferencesFile, const QString &key);
Result<void> saveHistoryStore(const QString &preferencesFile, const QString &key, const HistoryStore &store);

// The rows, newest first: the journal's entries the records lack (matched by payment hash),
// then the entries, each with its round's record when read (none: still running as far as is
// known). `precios` (nest -> wei) gives the amounts; only journal records of this wallet,
// contract and chain count.
QList<DrawRow> buildDrawRows(const QList<records::EntradaRegistro> &entradas,
                             const QMap<QString, records::ResultadoRonda> &resultados,
                             const QMap<quint64, qint64> &tiempos, const QList<JournalRecord> &journal,
                             const QString &wallet, const QString &contract, quint64 chainId,
                             const QMap<int, chain::u256> &precios);

class DrawHistory : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString walletAddress;      // "0x" + 40 digits
        QString contractAddress;    // "0x" + 40 digits
        quint64 chainId = 56;
        QString preferencesFile;    // empty: AppConfig / default location
        Clock *clock = nullptr;     // null: Clock::system(); its wall time dates the 30 days
        Lifetime::Token alive;
    };
    struct Outcome {
        bool cancelled = false;
        QString error;              // no entry could be read: the rows are the journal's alone
        QList<DrawRow> rows;
        int requests = 0;           // eth_call and eth_getBlockByNumber made
        int pages = 0;              // entradasDe pages read
    };
    static constexpr qint64 kDiasMinimos = 30;
    // Round reads per opening (rows beyond stay running until the next opening), and block-time
    // reads likewise (rows beyond stay undated).
    static constexpr int kLecturasMaximas = 150;

    // `chain` outlives this object.
    DrawHistory(DrawChain &chain, Setup setup, QObject *parent = nullptr);

    QCoro::Task<Outcome> read(QList<JournalRecord> journal, QMap<int, chain::u256> precios);

private:
    DrawChain &m_chain;
    Setup m_s;
};

} // namespace zumbelo::game

#pragma once
// "Mis sorteos": the wallet's draws, newest first, rebuilt from the transaction journal and the
// wallet's logs that WalletScan keeps (hash_recovery.h), so a new machine with the same phrase
// sees the same rows.
//
// One row per JugadorEntro of the wallet (and one per journaled entry the chain does not show
// yet). The round of an entry ends at the first of these after the entry's own log, in (block,
// log index) order: a GanadorDeclarado of its nest and basket (the draw), or the wallet's own
// EntradaDevuelta or PagoAcreditado of that nest and basket (the round was voided, stalled or
// unanswered, and every entry given back or credited). The payout logs of a draw are the
// wallet's Reembolsado and PagoFallido in the winner's transaction (the contract emits them in
// the same call). The winners of other players are read by DrawHistory::complete(): for each
// basket with an entry whose round is still open, GanadorDeclarado of that nest and basket from
// the entry's block on, in windows, each block once per entry (WalletRecord::busquedas).
//
// A row still running carries the values the incubator opens with (besides the endpoint and
// the interface, which the screen holds): nido, canasta, numeroJugador, bloqueEntrada (the
// entry's block), indiceLogEntrada, walletAddress, contractAddress.

#include "chain/u256.h"
#include "game/hash_recovery.h"
#include "game/tx_journal.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <optional>

namespace zumbelo::game {

struct GameTopics {
    QString jugadorEntro, ganadorDeclarado, reembolsado, pagoFallido;
    // A voided round's returns; empty when the contract interface lacks them.
    QString entradaDevuelta, pagoAcreditado;
    static Result<GameTopics> fromAbi(QByteArrayView abiJson);
};

struct DrawRow {
    enum class Estado {
        Enviada,            // journaled entry the chain does not show yet
        EnCurso,            // no winner known for the entry's round
        Ganado,             // the wallet won and was paid (premio: 90 % of the pot, when the price is known)
        GanadoPorOtro,      // another player won: numeroGanador
        Reembolsado,        // the winner refused the prize, or the round was voided: monto came back
        PagoPendiente,      // the wallet refused its refund: monto waits in pagosPendientes
        PremioNoEntregado,  // the wallet won but refused the prize: the others were refunded
    };
    Estado estado = Estado::EnCurso;
    int nido = 0;
    int canasta = 0;
    int numero = 0;                     // the wallet's number (0 while Enviada)
    quint64 bloqueEntrada = 0;
    qint64 indiceLogEntrada = -1;
    QString txEntrada;                  // the entry's transaction
    QString txResultado;                // the winner's transaction, once known
    int numeroGanador = 0;
    QString direccionGanador;
    std::optional<chain::u256> monto;   // Ganado: the prize; Reembolsado / PagoPendiente: the amount
    std::optional<qint64> fecha;        // seconds since the epoch: the entry's block time (Enviada: sent time)
    bool anulada = false;               // the round was voided and every entry given back

    bool operator==(const DrawRow &) const = default;
    // "En curso", "🏆 ¡Ganaste 0.09 BNB!", "Ganó el Nº 4", ...
    QString estadoTexto() const;
    // Every field for QML: estado (text of the enum), estadoTexto, nido, canasta, numero,
    // bloqueEntrada, indiceLogEntrada, txEntrada, txResultado, numeroGanador, direccionGanador, anulada,
    // monto (wei, decimal text or ""), montoBnb, fecha (ms since the epoch or 0), seguir (true
    // when the incubator can open for it).
    QVariantMap toVariant() const;
};

// The rows, newest first. `precios` (nest -> wei) gives the prize of a win; `wallet` and
// `contract` are "0x" + 40 digits; only journal records of that wallet, contract and chain count.
QList<DrawRow> buildDrawHistory(const WalletRecord &record, const QList<JournalRecord> &journal, const QString &wallet,
                                const QString &contract, quint64 chainId, const GameTopics &topics,
                                const QMap<int, chain::u256> &precios);

// The key of an entry in WalletRecord::busquedas: "<tx hash>:<log index>".
QString entryKey(const rpc::Log &entry);

class DrawHistory : public QObject {
    Q_OBJECT
public:
    // `scan` has run (its record is read and its client open) and outlives this object.
    explicit DrawHistory(WalletScan &scan, QObject *parent = nullptr);

    // Winner searches for open rounds up to `head`, then the block times of rows without a
    // date, newest first, within the scan's budget; stores the record; gives the rows.
    QCoro::Task<QList<DrawRow>> complete(quint64 head, QList<JournalRecord> journal, QMap<int, chain::u256> precios);

private:
    WalletScan &m_scan;
};

} // namespace zumbelo::game

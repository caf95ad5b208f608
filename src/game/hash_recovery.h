#pragma once
// The wallet's own game logs read back from the chain, and every paid hash recovered from them.
//
// WalletScan reads, for one wallet of one contract on one chain, the logs that name the wallet:
// HashGenerado, HashReembolsado, PagoAcreditado and PendienteRetirado naming it in topic 1, and
// JugadorEntro, GanadorDeclarado, Reembolsado, PagoFallido and EntradaDevuelta naming it in
// topic 3 (the events an older contract interface lacks are left out). It reads block windows of at most kVentanaMaxima blocks, newest first,
// halving the window when the endpoint refuses a range (-32005 or a "range too large"-style
// text), and keeps what it read in the preferences (WalletRecord): the ranges already read, the
// logs found, the block times and the winner searches of draw_history. Each block is read once
// per wallet: a later opening reads only the blocks it has not read yet. The newest
// kMargenConfirmacion blocks are read every time (they may still change) and not marked read.
// A record whose newest read block no longer has the stored hash (another chain behind the same
// URL, a sandbox started again, a reorganisation) is thrown away and read again.
//
// HashRecovery then asks hashesUsados of every HashGenerado hash of the record that the ledger
// does not hold, and appends the unspent ones to the ledger.
//
// Requests per opening (RequestBudget, kPresupuestoApertura): each eth_* call made here counts
// one, whatever the client's own retries of a transient fault (at most two, see rpc/README.md).

#include "core/lifetime.h"
#include "core/result.h"
#include "game/hash_ledger.h"
#include "rpc/client.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace zumbelo::game {

// Inclusive block ranges, kept merged and sorted.
struct BlockRange {
    quint64 from = 0;
    quint64 to = 0;
    bool operator==(const BlockRange &) const = default;
};

class BlockRanges {
public:
    void add(quint64 from, quint64 to);
    bool contains(quint64 block) const;
    // The parts of [from, to] not in the set, oldest first.
    QList<BlockRange> gaps(quint64 from, quint64 to) const;
    const QList<BlockRange> &ranges() const { return m_ranges; }
    std::optional<quint64> highest() const;
    bool operator==(const BlockRanges &) const = default;

private:
    QList<BlockRange> m_ranges;
};

// True when an eth_getLogs failure means "ask for fewer blocks": -32005, or a text about a too
// large range or too many results.
bool isRangeRefusal(const QString &errorText);

// Requests left for this opening.
class RequestBudget {
public:
    explicit RequestBudget(int limit) : m_limit(limit) {}
    bool take()
    {
        if (m_used >= m_limit)
            return false;
        ++m_used;
        return true;
    }
    int used() const { return m_used; }
    int left() const { return m_limit - m_used; }
    int limit() const { return m_limit; }

private:
    int m_limit;
    int m_used = 0;
};

// The requests one opening of the nest screen may make for the scan, the hash recovery and the
// draw history together: 3 fixed (chain check, head block, the stored anchor's hash), then up
// to 27 for the windows of the scan (two per window, so at least 13 000 blocks when nothing is
// refused), leaving kReservaHistorial for the hash checks, the winner searches and the block
// times of the history.
inline constexpr int kPresupuestoApertura = 45;
inline constexpr int kReservaHistorial = 15;
inline constexpr quint64 kVentanaMaxima = 1000;
inline constexpr quint64 kMargenConfirmacion = 15;

// What the preferences keep per chain, contract and wallet.
struct WalletRecord {
    BlockRanges leidos;                       // blocks whose wallet logs are all in `logs`
    QList<rpc::Log> logs;                     // the wallet's logs and the winners of its baskets
    QMap<quint64, qint64> tiempos;            // block -> seconds since the epoch
    QMap<QString, quint64> busquedas;         // entry key -> last block searched for its winner
    QSet<QString> hashesUsados;               // hashes the contract said spent (lower case)
    std::optional<quint64> anclaBloque;       // a read block and its hash, to notice another chain
    QString anclaHash;

    QJsonObject toJson() const;
    static WalletRecord fromJson(const QJsonObject &o);
    // The stored text: what is not a JSON object reads as an empty record (read afresh).
    static WalletRecord fromText(const QString &text);
    // Adds a log unless the same (transaction, log index) is already there.
    bool addLog(const rpc::Log &log);
};

// Preferences key of a record: "sorteosBilletera/<chain id>/<contract>/<wallet>".
QString walletRecordKey(quint64 chainId, const QString &contract, const QString &wallet);
WalletRecord loadWalletRecord(const QString &preferencesFile, const QString &key);
Result<void> saveWalletRecord(const QString &preferencesFile, const QString &key, const WalletRecord &record);

// The topic of an address (left-padded to 32 bytes), lower case.
QString addressTopic(const QString &address);

struct ScanSetup {
    QPointer<rpc::RpcClient> client;
    QByteArray abiJson;
    QString contractAddress;     // "0x" + 40 digits
    QString walletAddress;       // "0x" + 40 digits
    quint64 chainId = 56;
    quint64 bloqueInicial = 0;   // the lowest block worth reading (the contract's deployment)
    QString preferencesFile;     // empty: AppConfig / default location
    Lifetime::Token alive;
    std::shared_ptr<RequestBudget> budget;   // null: a budget of kPresupuestoApertura
};

struct ScanOutcome {
    enum class Kind { Done, Partial, Failed, Cancelled };
    Kind kind = Kind::Done;       // Partial: the budget ran out, or a window stayed refused
    QString error;
    quint64 head = 0;
    int windows = 0;             // windows read
    quint64 smallestWindow = 0;  // the smallest window size used (kVentanaMaxima when none halved)
    int newLogs = 0;
};

class WalletScan : public QObject {
    Q_OBJECT
public:
    explicit WalletScan(ScanSetup setup, QObject *parent = nullptr);

    // Reads what is not read yet, newest first, within the budget; stores the record.
    QCoro::Task<ScanOutcome> run();

    const WalletRecord &record() const { return m_record; }
    WalletRecord &record() { return m_record; }
    const ScanSetup &setup() const { return m_s; }
    QString recordKey() const;
    Result<void> save() const;

    // Logs of `filter` (blocks set here) over [from, to] in windows of at most `window` blocks,
    // oldest first, halving on a range refusal; `window` is left at the size that worked. Each
    // window read adds its logs to `logs` and moves `lastRead` to its last block. Fails with the
    // last error when a window of one block is refused, the budget runs out or another error
    // comes; what was read before stays in `logs` and `lastRead`.
    QCoro::Task<Result<void>> readWindowed(QJsonObject filter, quint64 from, quint64 to, quint64 &window,
                                           QList<rpc::Log> &logs, std::optional<quint64> &lastRead);

    // eth_getLogs with a filter object as JSON (topic positions may hold lists).
    QCoro::Task<Result<QList<rpc::Log>>> getLogs(QJsonObject filter);

private:
    ScanSetup m_s;
    WalletRecord m_record;
};

struct RecoveryOutcome {
    QStringList added;           // hashes appended to the ledger, as "nido:hash"
    int checked = 0;             // hashesUsados calls answered
    QString error;               // the ledger could not be written
};

// Appends to `ledger` every HashGenerado hash of the scan's record that the ledger lacks and the
// contract says unspent. Hashes it says spent are remembered in the record. Calls the budget
// allows, newest hash first; a failed or refused call leaves the hash for the next opening.
QCoro::Task<RecoveryOutcome> recoverHashes(WalletScan &scan, std::shared_ptr<HashLedger> ledger);

} // namespace zumbelo::game

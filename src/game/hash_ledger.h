#pragma once
// The payment-hash ledger held in memory together with its stored copy in the OS keyring: every
// write replaces the stored text with the whole ledger, members in the ledger's own order.
// Hashes the ledger check drops go to a bounded archive under a key of their own (see
// HashArchive) before the ledger loses them.
//
// A ledger belongs to one game contract on one chain: its keys are
// "paymentHashes/<chain id>/<contract>" and "paymentHashesArchivo/<chain id>/<contract>", so the
// hashes of a test network or of an earlier contract never mix with those of the one in use.

#include "game/ledger_check.h"
#include "core/result.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace zumbelo::game {

// The payment-hash ledger: nest number to hashes, oldest first, in insertion order.
using PaymentLedger = QList<std::pair<int, QStringList>>;
// A JSON object whose member names are decimal integers and whose values are arrays of texts.
Result<PaymentLedger> parsePaymentLedger(const QString &json);
QString serializePaymentLedger(const PaymentLedger &ledger);
// The nest's hashes, oldest first (empty when the nest has no entry).
QStringList ledgerHashes(const PaymentLedger &ledger, int nido);
// Appends at the end of the nest's list unless the nest already holds it (any case); a nest
// without an entry gets one, placed last.
void ledgerAppend(PaymentLedger &ledger, int nido, const QString &hash);
// Replaces the nest's list, keeping its place; an empty list removes the nest.
void ledgerReplace(PaymentLedger &ledger, int nido, const QStringList &hashes);

// The archive of hashes dropped from the ledger (keyring key "paymentHashesArchivo"): a JSON
// array of {"nido","hash","razon","time"} objects, oldest first, at most kHashArchiveLimit.
// "razon" is "usado" (spent by this wallet) or "malformado" (not a payment hash; "hash" is the
// stored text as it was); "time" is the moment of the drop in ISO 8601 UTC.
constexpr int kHashArchiveLimit = 100;
struct ArchivedHash {
    int nido = 0;
    QString hash;
    QString razon;
    QString time;
    bool operator==(const ArchivedHash &o) const
    {
        return nido == o.nido && hash == o.hash && razon == o.razon && time == o.time;
    }
};
using HashArchive = QList<ArchivedHash>;
// Fails on anything but an array of such objects (a text that is not ours is never rewritten).
Result<HashArchive> parseHashArchive(const QString &json);
QString serializeHashArchive(const HashArchive &archive);
// Appends `added` in order, then removes the oldest entries beyond `limit`.
void archiveAppend(HashArchive &archive, const HashArchive &added, int limit = kHashArchiveLimit);

// A payment hash as typed or stored: "0x" and 64 hex digits once surrounding white space is
// removed ("0X" is not accepted).
bool isHashPago(const QString &text);

class HashLedger {
public:
    // The keys of the ledger of `contract` ("0x" + 40 digits, any case) on chain `chainId`.
    static QString keyFor(quint64 chainId, const QString &contract);
    static QString archiveKeyFor(quint64 chainId, const QString &contract);
    // Those of the chain and contract configured now (AppConfig).
    static QString currentKey();
    static QString currentArchiveKey();

    HashLedger(store::Keyring keyring, quint64 chainId, const QString &contract);
    // The ledger of the chain and contract configured now (AppConfig).
    explicit HashLedger(store::Keyring keyring);

    const QString &key() const { return m_key; }
    const QString &archiveKey() const { return m_archiveKey; }

    const PaymentLedger &entries() const { return m_entries; }
    void setEntries(PaymentLedger entries) { m_entries = std::move(entries); }
    void clear() { m_entries.clear(); }
    QStringList hashes(int nido) const { return ledgerHashes(m_entries, nido); }

    // Appends the hash to the nest's list and writes the whole ledger. When the write fails
    // the ledger in memory is left as it was before.
    QCoro::Task<Result<void>> append(int nido, QString hash);
    // Replaces (or, with an empty list, removes) the nest's list in memory.
    void replace(int nido, const QStringList &hashes) { ledgerReplace(m_entries, nido, hashes); }
    // Writes the whole ledger as it is in memory.
    QCoro::Task<Result<void>> save();
    // The outcome of a nest's check: `dropped` is added to the archive (stamped with `nowMs`,
    // milliseconds since the epoch) and written first; only then do those entries leave the
    // nest's list as it is by then (a hash appended while the check ran stays) and the ledger
    // is written. When the archive cannot be read or written, the ledger is left as it was (in
    // memory and stored) and the failure returned.
    QCoro::Task<Result<void>> prune(int nido, QList<LedgerDrop> dropped, qint64 nowMs);

private:
    store::Keyring m_keyring;
    QString m_key;
    QString m_archiveKey;
    PaymentLedger m_entries;
};

} // namespace zumbelo::game

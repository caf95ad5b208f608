#pragma once
// The payment-hash ledger held in memory together with its stored copy in the OS keyring: every
// write replaces the stored text with the whole ledger, members in the ledger's own order.
// Hashes the ledger check drops go to a bounded archive under a key of their own (see
// nido::HashArchive) before the ledger loses them.
//
// A ledger belongs to one game contract on one chain: its keys are
// "paymentHashes/<chain id>/<contract>" and "paymentHashesArchivo/<chain id>/<contract>", so the
// hashes of a test network or of an earlier contract never mix with those of the one in use.

#include "game/ledger_check.h"
#include "game/nido_logic.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>

namespace zumbelo::game {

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

    const nido::PaymentLedger &entries() const { return m_entries; }
    void setEntries(nido::PaymentLedger entries) { m_entries = std::move(entries); }
    void clear() { m_entries.clear(); }
    QStringList hashes(int nido) const { return nido::ledgerHashes(m_entries, nido); }

    // Appends the hash to the nest's list and writes the whole ledger. When the write fails
    // the ledger in memory is left as it was before.
    QCoro::Task<Result<void>> append(int nido, QString hash);
    // Replaces (or, with an empty list, removes) the nest's list in memory.
    void replace(int nido, const QStringList &hashes) { nido::ledgerReplace(m_entries, nido, hashes); }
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
    nido::PaymentLedger m_entries;
};

} // namespace zumbelo::game

#pragma once
// The payment-hash ledger held in memory together with its stored copy in the OS keyring
// (key "paymentHashes"): every write replaces the stored text with the whole ledger, members
// in the ledger's own order. Hashes the ledger check drops go to a bounded archive under a key
// of their own ("paymentHashesArchivo", see nido::HashArchive) before the ledger loses them.

#include "game/ledger_check.h"
#include "game/nido_logic.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>

namespace zumbelo::game {

class HashLedger {
public:
    static inline const QString kKey = QStringLiteral("paymentHashes");
    static inline const QString kArchiveKey = QStringLiteral("paymentHashesArchivo");

    explicit HashLedger(store::Keyring keyring) : m_keyring(std::move(keyring)) {}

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
    nido::PaymentLedger m_entries;
};

} // namespace zumbelo::game

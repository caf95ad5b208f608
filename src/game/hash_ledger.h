#pragma once
// The payment-hash ledger held in memory together with its stored copy in the OS keyring
// (key "paymentHashes"): every write replaces the stored text with the whole ledger, members
// in the ledger's own order.

#include "screens/nido/nido_logic.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>

namespace zumbelo::game {

class HashLedger {
public:
    static inline const QString kKey = QStringLiteral("paymentHashes");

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

private:
    store::Keyring m_keyring;
    nido::PaymentLedger m_entries;
};

} // namespace zumbelo::game

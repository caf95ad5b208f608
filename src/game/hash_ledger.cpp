#include "game/hash_ledger.h"

#include "game/await.h"

namespace zumbelo::game {

QCoro::Task<Result<void>> HashLedger::append(int nido, QString hash)
{
    const nido::PaymentLedger before = m_entries;
    nido::ledgerAppend(m_entries, nido, hash);
    const QString text = nido::serializePaymentLedger(m_entries);
    const auto reply = co_await writeKey(m_keyring, kKey, text);
    if (!reply.ok()) {
        // Only restore when nothing else changed the ledger meanwhile.
        if (nido::serializePaymentLedger(m_entries) == text)
            m_entries = before;
        co_return makeError(QStringLiteral("No se pudo guardar el Hash: %1").arg(reply.message()));
    }
    co_return Result<void>();
}

QCoro::Task<Result<void>> HashLedger::save()
{
    const auto reply = co_await writeKey(m_keyring, kKey, nido::serializePaymentLedger(m_entries));
    if (!reply.ok())
        co_return makeError(reply.message());
    co_return Result<void>();
}

} // namespace zumbelo::game

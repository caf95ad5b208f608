#include "game/hash_ledger.h"

#include "core/config.h"
#include "game/await.h"

#include <QDateTime>

#include <algorithm>

namespace zumbelo::game {

QString HashLedger::keyFor(quint64 chainId, const QString &contract)
{
    return QStringLiteral("paymentHashes/%1/%2").arg(chainId).arg(contract.toLower());
}

QString HashLedger::archiveKeyFor(quint64 chainId, const QString &contract)
{
    return QStringLiteral("paymentHashesArchivo/%1/%2").arg(chainId).arg(contract.toLower());
}

QString HashLedger::currentKey()
{
    const AppConfig &c = AppConfig::current();
    return keyFor(quint64(c.chainId), c.contractAddress);
}

QString HashLedger::currentArchiveKey()
{
    const AppConfig &c = AppConfig::current();
    return archiveKeyFor(quint64(c.chainId), c.contractAddress);
}

HashLedger::HashLedger(store::Keyring keyring, quint64 chainId, const QString &contract)
    : m_keyring(std::move(keyring)), m_key(keyFor(chainId, contract)), m_archiveKey(archiveKeyFor(chainId, contract))
{
}

HashLedger::HashLedger(store::Keyring keyring)
    : m_keyring(std::move(keyring)), m_key(currentKey()), m_archiveKey(currentArchiveKey())
{
}

QCoro::Task<Result<void>> HashLedger::append(int nido, QString hash)
{
    const nido::PaymentLedger before = m_entries;
    nido::ledgerAppend(m_entries, nido, hash);
    const QString text = nido::serializePaymentLedger(m_entries);
    const auto reply = co_await writeKey(m_keyring, m_key, text);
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
    const auto reply = co_await writeKey(m_keyring, m_key, nido::serializePaymentLedger(m_entries));
    if (!reply.ok())
        co_return makeError(reply.message());
    co_return Result<void>();
}

QCoro::Task<Result<void>> HashLedger::prune(int nido, QList<LedgerDrop> dropped, qint64 nowMs)
{
    if (!dropped.isEmpty()) {
        const auto read = co_await readKey(m_keyring, m_archiveKey);
        nido::HashArchive archive;
        if (read.ok()) {
            auto parsed = nido::parseHashArchive(read.value);
            if (!parsed)
                co_return makeError(parsed.errorText());
            archive = std::move(*parsed);
        } else if (read.status != store::Keyring::Status::NotFound) {
            co_return makeError(QStringLiteral("No se pudo leer el archivo de hashes: %1").arg(read.message()));
        } else {
            // A locked collection also says "not found": an archive is started afresh only
            // when the collection is not locked, so a stored one is never written over.
            const auto lock = co_await std::move(CallbackAwaitable<store::Keyring::Lock>(
                                                     nullptr, [](auto done) { store::Keyring::defaultCollectionLock(done); },
                                                     store::Keyring::Lock::Unknown)
                                                     .unguarded());
            if (lock == store::Keyring::Lock::Locked)
                co_return makeError(QStringLiteral("El llavero está bloqueado: no se pudo leer el archivo de hashes"));
        }
        const QString time = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODate);
        nido::HashArchive added;
        for (const LedgerDrop &d : dropped)
            added.append({nido, d.hash, d.razon, time});
        nido::archiveAppend(archive, added);
        const auto written = co_await writeKey(m_keyring, m_archiveKey, nido::serializeHashArchive(archive));
        if (!written.ok())
            co_return makeError(QStringLiteral("No se pudo guardar el archivo de hashes: %1").arg(written.message()));
    }
    // The list as it is now, less what was dropped: the check's own copy may be older.
    QStringList current = hashes(nido);
    current.removeIf([&dropped](const QString &h) {
        return std::any_of(dropped.cbegin(), dropped.cend(), [&h](const LedgerDrop &d) { return d.hash == h; });
    });
    replace(nido, current);
    co_return co_await save();
}

} // namespace zumbelo::game

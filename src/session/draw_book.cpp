/*
 * Gathers a wallet's draws in one asynchronous pass: it first recovers paid hashes missing from
 * the ledger, then loads the transaction journal, and last builds the rows from the contract's
 * records. Results go out both as the returned Outcome and as signals, for callers that do not
 * await. Since the book may be closed while a step is suspended, the lifetime token is checked
 * after each co_await before any member is touched. Helpers start the pass from the session's
 * models and word the message about recovered hashes.
 */
#include "session/draw_book.h"

#include "game/hash_ledger.h"
#include "game/paid_hash_recovery.h"
#include "game/tx_journal.h"
#include "store/preferences.h"

#include "session/endpoint_model.h"
#include "session/nest_payments.h"
#include "session/wallet_model.h"

#include <algorithm>

namespace zumbelo::session {

DrawBook::DrawBook(QObject *parent) : QObject(parent) {}

// Closing here invalidates the token held by a suspended open(), which then returns without
// touching the destroyed object.
DrawBook::~DrawBook() { close(); }

void DrawBook::close() { m_life.close(); }

// The setup is taken by value because the coroutine outlives the caller's statement; a reference
// could dangle after the first suspension.
QCoro::Task<DrawBook::Outcome> DrawBook::open(Setup s)
{
    Outcome out;
    if (m_running || !m_life.isOpen() || !s.client || s.walletAddress.isEmpty() || s.contractAddress.isEmpty()) {
        out.cancelled = true;
        co_return out;
    }
    const Lifetime::Token alive = m_life.token();
    m_running = true;
    emit runningChanged();

    // The unused paid hashes missing from the ledger (the nest screen's opening), from the
    // contract's own records of the wallet's payments: no logs needed.
    if (s.ledger) {
        // Where the previous opening stopped in a wallet with more pages than one opening reads.
        const QString cursorKey = QStringLiteral("recuperacionPagos/%1/%2/%3")
                                      .arg(s.chainId)
                                      .arg(s.contractAddress.trimmed().toLower(), s.walletAddress.trimmed().toLower());
        // Stays false when nothing is stored or the text is not a number, and the recovery then
        // starts from 0.
        bool cursorRead = false;
        const quint64 cursor = store::Preferences(s.preferencesFile).text(cursorKey).value_or(QString()).toULongLong(&cursorRead);
        const game::PaidHashRecovery recovered = co_await game::recoverPaidHashes(
            s.client, s.contractAddress, s.walletAddress, s.ledger, kPaginasRecuperacion, alive, cursorRead ? cursor : 0);
        if (!alive) {
            out.cancelled = true;
            co_return out;
        }
        // Written only when the position moved: a stored 40 that comes back as 40 costs no write.
        if (recovered.cursor != (cursorRead ? cursor : 0))
            (void)store::Preferences(s.preferencesFile).setText(cursorKey, QString::number(recovered.cursor));
        out.recovery = recovered;
        out.requests = recovered.requests;
        // Emitted before the rows are read, so the player hears of the payment without waiting for
        // the history.
        if (!recovered.added.isEmpty())
            emit hashesRecovered(recovered.added);
    }

    QList<game::JournalRecord> journal;
    if (s.journalKeyring) {
        auto shared = game::TxJournal::shared(*s.journalKeyring);
        const Result<void> loaded = co_await shared->load();
        if (!alive) {
            out.cancelled = true;
            co_return out;
        }
        // An unreadable journal leaves the rows to the contract's records alone.
        if (loaded)
            journal = shared->records();
    }

    // The rows, from the contract's records.
    auto chain = std::make_unique<game::RpcDrawChain>(s.client.data(), s.contractAddress);
    game::DrawHistory::Setup hs;
    hs.walletAddress = s.walletAddress;
    hs.contractAddress = s.contractAddress;
    hs.chainId = s.chainId;
    hs.preferencesFile = s.preferencesFile;
    hs.clock = s.clock;
    hs.alive = alive;
    // Built on *chain, which is declared first and therefore destroyed after it.
    auto history = std::make_unique<game::DrawHistory>(*chain, hs);
    const game::DrawHistory::Outcome h = co_await history->read(journal, s.precios);
    if (!alive || h.cancelled) {
        out.cancelled = true;
        co_return out;
    }
    out.rows = h.rows;
    out.historyError = h.error;
    out.historyRequests = h.requests;
    // A history error does not hold back the rows: whatever was read is published with the error
    // beside it.
    m_error = h.error;
    m_rows = out.rows;
    // Cleared before the signals, so a slot that reacts to them already sees the book idle.
    m_running = false;
    emit rowsChanged();
    emit runningChanged();
    co_return out;
}

// Returns false, starting nothing, while any requirement is missing, so it can be called again
// later. True means the pass has started, not that it has finished.
bool openForNest(DrawBook &book, WalletModel &wallet, EndpointModel &endpoints, NestPayments &nests,
                 const QString &preferencesFile)
{
    if (book.running() || !book.isOpen() || !nests.isOpen() || !nests.contractConfigured() || !wallet.walletLoaded()
        || wallet.isLoading() || wallet.publicAddress().isEmpty() || !wallet.ledger() || !endpoints.client())
        return false;
    DrawBook::Setup s;
    s.client = endpoints.client();
    s.abiJson = wallet.abiJson();
    s.contractAddress = nests.contractAddress();
    s.walletAddress = wallet.publicAddress();
    s.chainId = quint64(endpoints.selectedChainId());
    s.preferencesFile = preferencesFile;
    s.ledger = wallet.ledger();
    s.journalKeyring = wallet.keyring();
    for (int n = 1; n <= 3; ++n)
        s.precios.insert(n, nests.precioWei(n));
    // The task is dropped on purpose: a QCoro task starts at once and runs on without being
    // awaited, and its results arrive through the book's signals.
    book.open(std::move(s));
    return true;
}

// Each entry starts with its nest number and a colon. Entries for nests 3, 1 and 3 give "3 pagos"
// and "Nido 1 y Nido 3": the count is of hashes, while nests are named once, in order.
QString recoveredHashesText(const QStringList &added)
{
    if (added.isEmpty())
        return {};
    QList<int> nests;
    for (const QString &a : added) {
        // toInt() gives 0 for a prefix that is not a number, and such an entry names no nest.
        const int n = a.section(QLatin1Char(':'), 0, 0).toInt();
        if (n > 0 && !nests.contains(n))
            nests << n;
    }
    std::sort(nests.begin(), nests.end());
    QStringList names;
    for (int n : nests)
        names << QStringLiteral("Nido %1").arg(n);
    // Three names read "Nido 1, Nido 2 y Nido 3". value(0) also covers an empty list, where last()
    // would not be allowed.
    const QString where = names.size() <= 1 ? names.value(0)
                                            : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" y ")
                                                  + names.last();
    if (added.size() == 1)
        return QStringLiteral("🔑 Encontramos un pago tuyo sin usar en el %1: ya está en tu lista de hashes.").arg(where);
    return QStringLiteral("🔑 Encontramos %1 pagos tuyos sin usar (%2): ya están en tu lista de hashes.").arg(added.size()).arg(where);
}

} // namespace zumbelo::session

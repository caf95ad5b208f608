#include "session/draw_book.h"

#include "game/hash_ledger.h"
#include "game/tx_journal.h"

#include "session/endpoint_model.h"
#include "session/nest_payments.h"
#include "session/wallet_model.h"

#include <algorithm>

namespace zumbelo::session {

DrawBook::DrawBook(QObject *parent) : QObject(parent) {}

DrawBook::~DrawBook() { close(); }

void DrawBook::close() { m_life.close(); }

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

    auto budget = std::make_shared<game::RequestBudget>(s.budget);
    game::ScanSetup scanSetup;
    scanSetup.client = s.client;
    scanSetup.abiJson = s.abiJson;
    scanSetup.contractAddress = s.contractAddress;
    scanSetup.walletAddress = s.walletAddress;
    scanSetup.chainId = s.chainId;
    scanSetup.preferencesFile = s.preferencesFile;
    scanSetup.alive = alive;
    scanSetup.budget = budget;
    auto scan = std::make_unique<game::WalletScan>(scanSetup);
    auto history = std::make_unique<game::DrawHistory>(*scan);

    out.scan = co_await scan->run();
    if (!alive || out.scan.kind == game::ScanOutcome::Kind::Cancelled) {
        out.cancelled = true;
        co_return out;
    }
    if (out.scan.kind == game::ScanOutcome::Kind::Failed) {
        m_error = out.scan.error;
        m_running = false;
        emit runningChanged();
        co_return out;
    }
    m_error.clear();

    if (s.ledger) {
        out.recovery = co_await game::recoverHashes(*scan, s.ledger);
        if (!alive) {
            out.cancelled = true;
            co_return out;
        }
        if (!out.recovery.added.isEmpty())
            emit hashesRecovered(out.recovery.added);
    }

    QList<game::JournalRecord> journal;
    if (s.journalKeyring) {
        auto shared = game::TxJournal::shared(*s.journalKeyring);
        const Result<void> loaded = co_await shared->load();
        if (!alive) {
            out.cancelled = true;
            co_return out;
        }
        // An unreadable journal leaves the rows to the chain's logs alone.
        if (loaded)
            journal = shared->records();
    }

    out.rows = co_await history->complete(out.scan.head, journal, s.precios);
    if (!alive) {
        out.cancelled = true;
        co_return out;
    }
    out.requests = budget->used();
    m_rows = out.rows;
    m_running = false;
    emit rowsChanged();
    emit runningChanged();
    co_return out;
}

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
    book.open(std::move(s));
    return true;
}

QString recoveredHashesText(const QStringList &added)
{
    if (added.isEmpty())
        return {};
    QList<int> nests;
    for (const QString &a : added) {
        const int n = a.section(QLatin1Char(':'), 0, 0).toInt();
        if (n > 0 && !nests.contains(n))
            nests << n;
    }
    std::sort(nests.begin(), nests.end());
    QStringList names;
    for (int n : nests)
        names << QStringLiteral("Nido %1").arg(n);
    const QString where = names.size() <= 1 ? names.value(0)
                                            : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" y ")
                                                  + names.last();
    if (added.size() == 1)
        return QStringLiteral("🔑 Encontramos un pago tuyo sin usar en el %1: ya está en tu lista de hashes.").arg(where);
    return QStringLiteral("🔑 Encontramos %1 pagos tuyos sin usar (%2): ya están en tu lista de hashes.").arg(added.size()).arg(where);
}

} // namespace zumbelo::session

#include "game/paid_hash_recovery.h"

#include "chain/hex.h"
#include "game/records_read.h"

#include <QMap>

#include <algorithm>
#include <utility>

namespace zumbelo::game {

QCoro::Task<PaidHashRecovery> recoverPaidHashes(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                                std::shared_ptr<HashLedger> ledger, int maxRequests,
                                                Lifetime::Token alive, quint64 cursor, int pageSize)
{
    PaidHashRecovery out;
    if (!client || !ledger || contract.isEmpty() || wallet.isEmpty()) {
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    pageSize = std::clamp(pageSize, 1, records::kMaximoPagina);
    const auto size = quint64(pageSize);
    // Payment index -> record, so pages read in any order land in payment order.
    QMap<quint64, records::PagoRegistrado> found;
    // One page from `desde`, counted as asked; false when the reading must end (the page failed,
    // came back empty because the total shrank under us, or the caller closed).
    auto readPage = [&](quint64 desde) -> QCoro::Task<bool> {
        ++out.requests;
        const auto page = co_await records::leerPagosDe(client, contract, wallet, desde, pageSize, client);
        if (!alive)
            co_return false;
        if (!page) {
            out.error = page.errorText();
            co_return false;
        }
        if (desde == 0)
            out.payments = page->total;
        for (qsizetype i = 0; i < page->items.size(); ++i)
            found.insert(desde + quint64(i), page->items.at(i));
        co_return desde == 0 || !page->items.isEmpty();
    };

    if (maxRequests < 1)
        co_return out;
    if (const auto address = chain::parseAddress(wallet.trimmed()); !address) {
        out.error = address.errorText();
        co_return out;
    }
    if (!co_await readPage(0) || !alive)
        co_return out;
    // Then, each [lo, hi) downwards: the newest page (a recent unused hash matters most when the
    // budget runs out), the middle below the cursor, and the middle above it.
    const quint64 low = std::min(size, out.payments);
    const quint64 newest = std::max(low, out.payments - std::min(out.payments, size));
    const quint64 start = (cursor > low && cursor < newest) ? cursor : newest;
    const std::pair<quint64, quint64> spans[] = {{newest, out.payments}, {low, start}, {start, newest}};
    out.complete = true;
    for (const auto &span : spans) {
        const quint64 lo = span.first;
        quint64 next = span.second;
        while (out.complete && next > lo) {
            const quint64 desde = next - lo > size ? next - size : lo;
            bool read = false;
            if (out.requests < maxRequests) {
                read = co_await readPage(desde);
                if (!alive)
                    co_return out;
            }
            if (!read) {
                out.complete = false;
                // The next reading goes on downwards from here, in the middle.
                out.cursor = (next > low && next < newest) ? next : 0;
                break;
            }
            next = desde;
        }
        if (!out.complete)
            break;
    }

    bool changed = false;
    for (const records::PagoRegistrado &p : std::as_const(found)) {
        if (p.estado != 0 || p.nido < 1 || p.nido > 3)
            continue;
        bool held = false;
        for (const QString &h : ledger->hashes(p.nido)) {
            if (h.trimmed().toLower() == p.hashPago) {
                held = true;
                break;
            }
        }
        if (held)
            continue;
        QStringList hashes = ledger->hashes(p.nido);
        hashes.append(p.hashPago);
        ledger->replace(p.nido, hashes);
        out.added.append(QStringLiteral("%1:%2").arg(p.nido).arg(p.hashPago));
        changed = true;
    }
    if (changed) {
        const auto saved = co_await ledger->save();
        if (!alive)
            co_return out;
        if (!saved) {
            out.stored = false;
            out.error = saved.errorText();
        }
    }
    co_return out;
}

} // namespace zumbelo::game

#include "game/paid_hash_recovery.h"

#include "chain/hex.h"
#include "game/records_read.h"

#include <QMap>

namespace zumbelo::game {

QCoro::Task<PaidHashRecovery> recoverPaidHashes(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                                std::shared_ptr<HashLedger> ledger, int maxRequests,
                                                Lifetime::Token alive)
{
    PaidHashRecovery out;
    if (!client || !ledger || contract.isEmpty() || wallet.isEmpty()) {
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    // Payment index -> record, so pages read in any order land in payment order.
    QMap<quint64, records::PagoRegistrado> found;
    // One page, counted as asked. The wallet is checked below before the first, so every call
    // here asks the endpoint (or finds the client gone).
    auto readPage = [&](quint64 desde) {
        ++out.requests;
        return records::leerPagosDe(client, contract, wallet, desde, records::kMaximoPagina, client);
    };

    if (maxRequests < 1)
        co_return out;
    if (const auto address = chain::parseAddress(wallet.trimmed()); !address) {
        out.error = address.errorText();
        co_return out;
    }
    const auto first = co_await readPage(0);
    if (!alive)
        co_return out;
    if (!first) {
        out.error = first.errorText();
        co_return out;
    }
    out.payments = first->total;
    for (qsizetype i = 0; i < first->items.size(); ++i)
        found.insert(quint64(i), first->items.at(i));
    // The rest, newest page first: a recent unused hash matters most when the budget runs out.
    quint64 next = first->total;
    quint64 low = quint64(first->items.size());
    out.complete = true;
    while (next > low) {
        if (out.requests >= maxRequests) {
            out.complete = false;
            break;
        }
        const quint64 desde = next - low > quint64(records::kMaximoPagina) ? next - records::kMaximoPagina : low;
        const auto page = co_await readPage(desde);
        if (!alive)
            co_return out;
        if (!page) {
            out.error = page.errorText();
            out.complete = false;
            break;
        }
        for (qsizetype i = 0; i < page->items.size(); ++i)
            found.insert(desde + quint64(i), page->items.at(i));
        if (page->items.isEmpty())
            break;   // the total shrank under us: an endpoint behind the first one
        next = desde;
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

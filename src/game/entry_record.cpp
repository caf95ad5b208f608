/*
 * Finds one entry by reading the wallet's records from the newest page back and comparing payment
 * hash, nest and basket. Each attempt asks for the total afresh, so an entry that appears between
 * attempts is seen. A match returns at once; otherwise all attempts are used before the answer is
 * none or an error.
 */
#include "game/entry_record.h"

#include "game/await.h"
#include "game/records_read.h"

namespace zumbelo::game {

QCoro::Task<Result<std::optional<records::EntradaRegistro>>> findEntryInRecords(EntryLookup l, QObject *context)
{
    QPointer<QObject> guard(context);
    Clock &clock = l.clock ? *l.clock : Clock::system();
    const QString hash = l.hashPago.trimmed().toLower();
    std::optional<Error> lastError;
    bool read = false;
    for (int attempt = 0; attempt < std::max(1, l.attempts); ++attempt) {
        if (attempt > 0 && (!co_await sleep(clock, std::chrono::seconds(1), context) || !guard))
            co_return makeError(QStringLiteral("Operación cancelada"));
        // The total, then pages from the newest back.
        const auto total = co_await records::leerEntradasDe(l.client, l.contract, l.wallet, 0, 0, context);
        if (!guard)
            co_return makeError(QStringLiteral("Operación cancelada"));
        if (!total) {
            lastError = total.error();
            continue;
        }
        quint64 fin = total->total;
        bool failed = false;
        // fin is the exclusive end of what is still unread; each page covers desde to fin - 1, and
        // the next one ends where this began.
        for (int p = 0; p < l.pages && fin > 0 && !failed; ++p) {
            const quint64 desde = records::ultimaPaginaDesde(fin);
            const auto page = co_await records::leerEntradasDe(l.client, l.contract, l.wallet, desde, fin - desde, context);
            if (!guard)
                co_return makeError(QStringLiteral("Operación cancelada"));
            if (!page) {
                lastError = page.error();
                failed = true;
                break;
            }
            for (auto it = page->items.crbegin(); it != page->items.crend(); ++it)
                if (it->hashPago == hash && it->nido == l.nido && it->canasta == l.canasta)
                    co_return std::optional<records::EntradaRegistro>(*it);
            fin = desde;
        }
        read = read || !failed;
    }
    // An error is reported only if no attempt got through its pages; one complete read turns an
    // earlier failure into none.
    if (!read && lastError)
        co_return *lastError;
    co_return std::optional<records::EntradaRegistro>();
}

} // namespace zumbelo::game

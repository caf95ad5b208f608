/*
 * Takes a stuck transaction from the journal to a priced replacement, and later words the result
 * of its send. The quote needs both the record and the ceiling, which fixes the order of the
 * waits, and the owner is checked again after each one.
 */
#include "game/replacement.h"

namespace zumbelo::game {

QCoro::Task<PreparedReplacement> prepareReplacement(QPointer<rpc::RpcClient> client,
                                                    std::shared_ptr<TxJournal> journal, StuckRecordPick pick,
                                                    Replacement how, FeePolicy fees, Lifetime::Token alive,
                                                    QObject *guard)
{
    // The raw pointer cannot show that its object was destroyed during a wait; this one turns
    // null. A guard that is null from the start therefore counts as gone too.
    QPointer<QObject> g(guard);
    PreparedReplacement out;
    // Returning `out` untouched after this reports Cancelled, its default kind.
    const auto gone = [&] { return !alive || !g; };
    const auto loaded = co_await journal->load();
    if (gone())
        co_return out;
    // A journal that could not be read holds nothing to replace.
    const auto stuck = loaded ? pick(*journal) : std::nullopt;
    if (!stuck) {
        out.kind = PreparedReplacement::Kind::NotPending;
        co_return out;
    }
    const FeePolicy ceiling = co_await chainFeePolicy(client, std::move(fees), guard);
    if (gone())
        co_return out;
    const auto quote = co_await quoteReplacement(client, *stuck, how, ceiling.maxGasPriceWei, guard);
    if (gone())
        co_return out;
    if (!quote) {
        out.kind = PreparedReplacement::Kind::Failed;
        out.error = quote.errorText();
        co_return out;
    }
    out.kind = PreparedReplacement::Kind::Ready;
    out.ready = ReadyReplacement{*stuck, how, *quote};
    co_return out;
}

QString replacementSentMessage(const SendOutcome &sent, Replacement how, const ReplacementSentTexts &texts)
{
    switch (sent.kind) {
    case SendOutcome::Kind::Cancelled:
        return {};
    case SendOutcome::Kind::NotSent:
        // With `notSent` as "Failed: %1", the error "timeout" gives "Failed: timeout", while one
        // starting with ⛽ comes back unchanged.
        return sent.error.startsWith(QStringLiteral("⛽")) || sent.error.startsWith(QStringLiteral("⚠️"))
                   ? sent.error
                   : texts.notSent.arg(sent.error);
    case SendOutcome::Kind::Sent:
    case SendOutcome::Kind::Ambiguous:
        break;
    }
    return how == Replacement::Cancel ? texts.cancelSent : texts.speedUpSent;
}

} // namespace zumbelo::game

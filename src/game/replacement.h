#pragma once
// The steps every "speed up / cancel" of a stuck transaction shares, whatever the flow (payment,
// entry, exit): before the player's confirmation, the journal read, the stuck record picked, the
// chain's ceiling and the replacement's price; after the send, the player's message. Each flow
// keeps its own texts, dialogs and busy state around them.

#include "core/lifetime.h"
#include "game/fees.h"
#include "game/tx_journal.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

// A replacement quoted and waiting for the player's answer.
struct ReadyReplacement {
    JournalRecord record;   // the stuck record it outbids
    Replacement how = Replacement::SpeedUp;
    ReplacementQuote quote;
};

struct PreparedReplacement {
    enum class Kind {
        Cancelled,    // the owner closed during a wait: nothing to show
        NotPending,   // no stuck record any more (or the journal could not be read)
        Failed,       // the price could not be read, or the ceiling leaves no room: `error`
        Ready,        // `ready`
    };
    Kind kind = Kind::Cancelled;
    QString error;
    ReadyReplacement ready;
};

// Which of the journal's records the replacement outbids (stuckRecord(), or a flow's own rule).
using StuckRecordPick = std::function<std::optional<JournalRecord>(const TxJournal &)>;

// Loads the journal, picks the stuck record with `pick`, reads the chain's ceiling over `fees`
// (chainFeePolicy()) and quotes the replacement under it (quoteReplacement()). Stops with
// Cancelled, before any further request, as soon as `alive` reads false or `guard` goes.
QCoro::Task<PreparedReplacement> prepareReplacement(QPointer<rpc::RpcClient> client,
                                                    std::shared_ptr<TxJournal> journal, StuckRecordPick pick,
                                                    Replacement how, FeePolicy fees, Lifetime::Token alive,
                                                    QObject *guard);

// The flow's own sentences for what became of a replacement's send.
struct ReplacementSentTexts {
    QString notSent;       // "%1": the reason
    QString cancelSent;    // a cancellation is on its way
    QString speedUpSent;   // a speed-up is on its way
};

// The player's message after sendReplacement(): empty when the send was cancelled; a reason
// that already speaks to the player (⛽, ⚠️) as it is, any other inside `texts.notSent`; the
// cancellation's or the speed-up's sentence once sent (or perhaps sent).
QString replacementSentMessage(const SendOutcome &sent, Replacement how, const ReplacementSentTexts &texts);

} // namespace zumbelo::game

// libFuzzer target: the wallet's scan record as the nest screen reads it back from the
// preferences (zumbelo::game::WalletRecord::fromText): the block ranges already read, the logs,
// the block times, the winner searches, the spent hashes and the anchor. The ranges read must
// stay sorted and merged, with gaps() and contains() agreeing, and a record written must read
// back to the same text.

#include "game/hash_recovery.h"

#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace zumbelo::game;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkRanges(const BlockRanges &set)
{
    const QList<BlockRange> &r = set.ranges();
    for (qsizetype i = 0; i < r.size(); ++i) {
        check(r[i].from <= r[i].to);
        check(set.contains(r[i].from) && set.contains(r[i].to));
        // Merged: a block lies between two ranges.
        if (i > 0)
            check(r[i - 1].to < r[i].from && r[i].from - r[i - 1].to >= 2);
    }
    if (r.isEmpty())
        return check(!set.highest());
    check(set.highest() == r.last().to);
    // The gaps of a span around the ranges are exactly the blocks not read in it.
    const quint64 lo = r.first().from > 0 ? r.first().from - 1 : 0;
    const quint64 hi = r.last().to < std::numeric_limits<quint64>::max() ? r.last().to + 1 : r.last().to;
    BlockRanges filled = set;
    std::optional<quint64> previous;
    for (const BlockRange &g : set.gaps(lo, hi)) {
        check(g.from <= g.to && lo <= g.from && g.to <= hi);
        check(!set.contains(g.from) && !set.contains(g.to));
        check(!previous || *previous + 1 < g.from);
        previous = g.to;
        filled.add(g.from, g.to);
    }
    check(filled.ranges().size() == 1 && filled.ranges().first() == (BlockRange{lo, hi}));
}

QString textOf(const WalletRecord &r) { return QString::fromUtf8(QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const WalletRecord record = WalletRecord::fromText(text);
    checkRanges(record.leidos);
    const QString written = textOf(record);
    const WalletRecord again = WalletRecord::fromText(written);
    check(again.leidos == record.leidos);
    check(again.logs.size() == record.logs.size());
    check(textOf(again) == written);
    // A log already held is not added twice.
    for (const zumbelo::rpc::Log &l : record.logs) {
        WalletRecord copy = record;
        check(!copy.addLog(l));
    }
    return 0;
}

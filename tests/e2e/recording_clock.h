#pragma once
// The real clock, with a record of what its timers did: when each one-shot wait was started and
// when it fired, and when each periodic timer was started, ticked and was cancelled. The game
// run uses it as the UI clock so the benchmark can tell the waits the game imposes from the
// time its work takes.

#include "core/clock.h"

#include <QObject>
#include <memory>
#include <vector>

namespace zumbelo::e2e {

class RecordingClock final : public Clock {
public:
    struct Record {
        qint64 delayMs = 0;
        bool periodic = false;
        qint64 startedMs = 0;
        std::vector<qint64> firedMs;   // one-shot: at most one entry
        qint64 cancelledMs = -1;       // -1: never cancelled
    };

    std::shared_ptr<Timer> singleShot(Millis delay, QObject *context, std::function<void()> fn) override
    {
        return add(delay, false, context, std::move(fn));
    }
    std::shared_ptr<Timer> periodic(Millis period, QObject *context, std::function<void()> fn) override
    {
        return add(period, true, context, std::move(fn));
    }
    qint64 nowMs() const override { return m_real.nowMs(); }

    const std::vector<std::shared_ptr<Record>> &records() const { return m_records; }

    // Sum of the one-shot waits of `delayMs` (0: any) that were started and fired within [from, to].
    qint64 firedWaits(qint64 from, qint64 to, qint64 delayMs = 0) const
    {
        qint64 sum = 0;
        for (const auto &r : m_records) {
            if (!r->periodic && !r->firedMs.empty() && r->startedMs >= from && r->firedMs.front() <= to
                && (delayMs == 0 || r->delayMs == delayMs))
                sum += r->delayMs;
        }
        return sum;
    }
    // One-shot waits of `delayMs` that fired within [from, to] (a poll re-armed after each read).
    int firedShots(qint64 from, qint64 to, qint64 delayMs) const
    {
        int n = 0;
        for (const auto &r : m_records) {
            if (!r->periodic && r->delayMs == delayMs && !r->firedMs.empty() && r->firedMs.front() >= from
                && r->firedMs.front() <= to)
                ++n;
        }
        return n;
    }
    // Ticks of periodic timers of `periodMs` within [from, to].
    int ticks(qint64 from, qint64 to, qint64 periodMs) const
    {
        int n = 0;
        for (const auto &r : m_records) {
            if (!r->periodic || r->delayMs != periodMs)
                continue;
            for (qint64 t : r->firedMs)
                n += (t >= from && t <= to) ? 1 : 0;
        }
        return n;
    }

private:
    class RecordedTimer final : public Timer {
    public:
        RecordedTimer(std::shared_ptr<Timer> inner, std::shared_ptr<Record> rec, const Clock &clock)
            : m_inner(std::move(inner)), m_rec(std::move(rec)), m_clock(clock)
        {
        }
        void cancel() override
        {
            if (m_inner->isActive() && m_rec->cancelledMs < 0)
                m_rec->cancelledMs = m_clock.nowMs();
            m_inner->cancel();
        }
        bool isActive() const override { return m_inner->isActive(); }

    private:
        std::shared_ptr<Timer> m_inner;
        std::shared_ptr<Record> m_rec;
        const Clock &m_clock;
    };

    std::shared_ptr<Timer> add(Millis delay, bool periodic, QObject *context, std::function<void()> fn)
    {
        auto rec = std::make_shared<Record>();
        rec->delayMs = delay.count();
        rec->periodic = periodic;
        rec->startedMs = nowMs();
        m_records.push_back(rec);
        auto wrapped = [this, rec, fn = std::move(fn)] {
            rec->firedMs.push_back(nowMs());
            fn();
        };
        auto inner = periodic ? m_real.periodic(delay, context, std::move(wrapped))
                              : m_real.singleShot(delay, context, std::move(wrapped));
        return std::make_shared<RecordedTimer>(std::move(inner), rec, *this);
    }

    QtClock m_real;
    std::vector<std::shared_ptr<Record>> m_records;
};

} // namespace zumbelo::e2e

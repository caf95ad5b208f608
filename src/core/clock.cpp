/*
 * Supplies timers and time readings in two forms: QtClock runs on QTimer and the system clocks,
 * while ManualClock keeps its own list of entries and moves only when advance is called. Both hand
 * out shared Timer handles, and the timer itself lives apart from its handle, in a QTimer or in
 * the clock's list. ManualClock picks the earliest entry, sets the time to its deadline, updates
 * the entry and only then runs the callback, so callbacks can start or cancel timers freely.
 */
#include "clock.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace zumbelo {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(Millis interval, bool repeat, QObject *context, std::function<void()> fn)
        : m_timer(new QTimer(context))
    {
        m_timer->setSingleShot(!repeat);
        m_timer->setInterval(interval);
        // A one-shot timer is a wait the player sits through (the 1 s status, the 5 s pause,
        // the receipt polls): Qt's default coarse timers may fire it up to 5 % late (250 ms on
        // 5 s). Periodic ticks stay coarse, so the system can group their wake-ups.
        if (!repeat)
            m_timer->setTimerType(Qt::PreciseTimer);
        // Deletion is deferred to the event loop, so the QTimer and this lambda outlive the call
        // to fn even though deletion is requested first.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [t = m_timer.data(), repeat, fn = std::move(fn)] {
            if (!repeat)
                t->deleteLater();
            fn();
        });
        m_timer->start();
    }
    // Leaves the QTimer alone, which is why dropping the handle does not stop it.
    ~QtTimer() override = default;
    void cancel() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
            m_timer.clear();
        }
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    // Turns null when the QTimer is deleted, whether after firing or together with its parent
    // context, so cancel and isActive never touch a dead object.
    QPointer<QTimer> m_timer;
};

} // namespace

qint64 Clock::monotonicMs() const
{
    // Zero is the moment of the first call, not the start of the process.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

Clock &Clock::system()
{
    static QtClock clock;
    return clock;
}

std::shared_ptr<Timer> QtClock::singleShot(Millis delay, QObject *context, std::function<void()> fn)
{
    return std::make_shared<QtTimer>(delay, false, context, std::move(fn));
}

std::shared_ptr<Timer> QtClock::periodic(Millis period, QObject *context, std::function<void()> fn)
{
    return std::make_shared<QtTimer>(period, true, context, std::move(fn));
}

qint64 QtClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

struct ManualClock::Entry : Timer {
    qint64 due = 0;
    qint64 period = 0; // 0: one-shot
    quint64 seq = 0;
    QPointer<QObject> context;
    // Tells a timer started without a context, which stays active, from one whose context has
    // since been destroyed; the pointer is null in both cases.
    bool hadContext = false;
    bool active = true;
    std::function<void()> fn;

    void cancel() override { active = false; }
    bool isActive() const override { return active && (!hadContext || context); }
};

std::shared_ptr<Timer> ManualClock::add(Millis delay, Millis period, QObject *context, std::function<void()> fn)
{
    auto e = std::make_shared<Entry>();
    // A negative delay counts as due now.
    e->due = m_now + std::max<qint64>(0, delay.count());
    e->period = period.count();
    e->seq = m_seq++;
    e->context = context;
    e->hadContext = context != nullptr;
    e->fn = std::move(fn);
    m_entries.push_back(e);
    return e;
}

std::shared_ptr<Timer> ManualClock::singleShot(Millis delay, QObject *context, std::function<void()> fn)
{
    return add(delay, Millis(0), context, std::move(fn));
}

std::shared_ptr<Timer> ManualClock::periodic(Millis period, QObject *context, std::function<void()> fn)
{
    // A period of 0 would mark the entry as one-shot, so it is raised to 1 ms. That also makes
    // each firing move the deadline on, which lets advance reach its end.
    return add(period, std::max(period, Millis(1)), context, std::move(fn));
}

void ManualClock::advance(Millis by)
{
    const qint64 end = m_now + by.count();
    for (;;) {
        std::erase_if(m_entries, [](const auto &e) { return !e->isActive(); });
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
            // Equal deadlines are settled by the sequence number, the lower one first.
            return a->due != b->due ? a->due < b->due : a->seq < b->seq;
        });
        if (next == m_entries.end() || (*next)->due > end)
            break;
        // Holds the entry itself, because the callback may add timers and so invalidate the
        // iterator into m_entries.
        std::shared_ptr<Entry> e = *next;
        m_now = e->due;
        if (e->period > 0) {
            // The next deadline counts from the last one: a 30 ms timer advanced by 100 fires at
            // 30, 60 and 90. The fresh sequence number puts it behind timers already waiting for
            // the same instant.
            e->due += e->period;
            e->seq = m_seq++;
        } else {
            e->active = false;
        }
        auto fn = e->fn; // the callback may cancel its own timer
        fn();
    }
    m_now = end;
}

int ManualClock::pendingCount() const
{
    // Cancelled or fired entries stay in the list until the next pass of advance, so the size of
    // the list would count too many.
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->isActive(); }));
}

} // namespace zumbelo

#pragma once
// Time for the app's flows. Screens never touch QTimer directly: they ask a Clock for
// timers, so tests drive the 60 s and 30 s flows with ManualClock in milliseconds.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace zumbelo {

using Millis = std::chrono::milliseconds;

// A running timer. Destroying the handle does not cancel it; cancel() does, and a
// cancelled timer never fires again. A timer also stops for good once the context object
// it was started with is destroyed.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Fires once after `delay`, on the UI thread, unless cancelled or `context` is gone. On the
    // real clock a precise timer (within a few ms); periodic timers may be grouped by the system.
    virtual std::shared_ptr<Timer> singleShot(Millis delay, QObject *context, std::function<void()> fn) = 0;
    // Fires every `period` until cancelled or `context` is gone.
    virtual std::shared_ptr<Timer> periodic(Millis period, QObject *context, std::function<void()> fn) = 0;
    // Milliseconds since the Unix epoch (the real clock) or since the manual clock's start.
    // Wall-clock time: it jumps when the system's time is set. Not for deadlines.
    virtual qint64 nowMs() const = 0;
    // Milliseconds on a clock that only moves forward, from an arbitrary start (the real
    // clock: the process's steady clock; the manual clock: the same as nowMs()). For deadlines.
    virtual qint64 monotonicMs() const;

    // The process-wide real clock.
    static Clock &system();
};

class QtClock final : public Clock {
public:
    std::shared_ptr<Timer> singleShot(Millis delay, QObject *context, std::function<void()> fn) override;
    std::shared_ptr<Timer> periodic(Millis period, QObject *context, std::function<void()> fn) override;
    qint64 nowMs() const override;
};

// Deterministic clock for tests: time moves only through advance().
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0) : m_now(startMs) {}
    std::shared_ptr<Timer> singleShot(Millis delay, QObject *context, std::function<void()> fn) override;
    std::shared_ptr<Timer> periodic(Millis period, QObject *context, std::function<void()> fn) override;
    qint64 nowMs() const override { return m_now; }
    qint64 monotonicMs() const override { return m_now; }

    // Moves time forward, firing every due timer in deadline order (ties in start order),
    // each with nowMs() equal to its deadline. Timers started by a firing callback fire
    // within the same advance when they fall due before its end.
    void advance(Millis by);
    // Timers still pending.
    int pendingCount() const;

private:
    struct Entry;
    std::shared_ptr<Timer> add(Millis delay, Millis period, QObject *context, std::function<void()> fn);
    qint64 m_now;
    quint64 m_seq = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace zumbelo

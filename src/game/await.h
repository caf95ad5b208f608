#pragma once
// Awaitables over the app's callback APIs, for flows written as QCoro coroutines.
//
//   auto balance = co_await game::callback<Result<u256>>(client, [&](auto done) {
//       client->getBalance(address, done);
//   });
//   co_await game::sleep(clock, 3s, this);
//
// Each awaitable resumes its coroutine exactly once: with the callback's value, or with a
// "cancelled" value when its guard object is destroyed first (a closed client never calls
// back, so without the guard the coroutine would stay suspended for ever). Resumption always
// happens on the UI thread; the coroutine re-checks its screen's Lifetime after every wait.
//
// Write the starting lambda inside the co_await expression with [&] captures (or `this` and
// plain values) only: GCC 12 has been seen destroying a QPointer captured by value there twice.

#include "core/clock.h"
#include "core/result.h"
#include "store/keyring.h"

#include <QObject>
#include <QPointer>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

template <typename T>
class CallbackAwaitable {
public:
    using Done = std::function<void(T)>;
    using Starter = std::function<void(Done)>;

    CallbackAwaitable(QObject *guard, Starter start, T onCancel)
        : m_guard(guard), m_start(std::move(start)), m_state(std::make_shared<State>())
    {
        m_state->onCancel = std::move(onCancel);
    }

    bool await_ready() const noexcept { return false; }

    // Suspends unless the value is there at once (a guard already gone, or a callback that ran
    // inside the call that started it).
    bool await_suspend(std::coroutine_handle<> handle)
    {
        auto state = m_state;
        if (!m_guard && !m_guardWasNull) {
            state->value = std::move(state->onCancel);
            return false;
        }
        state->starting = true;
        if (m_guard)
            state->guardWatch = QObject::connect(m_guard, &QObject::destroyed, [state] {
                state->finish(std::move(*state->onCancel));
            });
        auto start = std::move(m_start);
        start([state](T value) { state->finish(std::move(value)); });
        state->starting = false;
        if (state->done)
            return false;
        state->handle = handle;
        return true;
    }

    T await_resume() { return std::move(*m_state->value); }

    // Marks the awaitable as having been given a null guard on purpose (no cancellation).
    CallbackAwaitable &unguarded()
    {
        m_guardWasNull = true;
        return *this;
    }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<T> value;
        std::optional<T> onCancel;
        QMetaObject::Connection guardWatch;
        bool starting = false;
        bool done = false;
        void finish(T v)
        {
            if (done)
                return;
            done = true;
            QObject::disconnect(guardWatch);
            value = std::move(v);
            if (starting)
                return;   // await_suspend sees `done` and does not suspend
            auto h = handle;
            handle = {};
            h.resume();
        }
    };

    QPointer<QObject> m_guard;
    bool m_guardWasNull = false;
    Starter m_start;
    std::shared_ptr<State> m_state;
};

// The value of a callback API call. When `guard` is destroyed before the callback runs, the
// result is an error "Operación cancelada". A guard that is already gone cancels at once.
template <typename R>
CallbackAwaitable<R> callback(QObject *guard, typename CallbackAwaitable<R>::Starter start)
{
    return CallbackAwaitable<R>(guard, std::move(start), R(makeError(QStringLiteral("Operación cancelada"))));
}

// Waits `delay` on `clock`. Returns false when `guard` was destroyed first.
inline CallbackAwaitable<bool> sleep(Clock &clock, Millis delay, QObject *guard)
{
    Clock *c = &clock;
    return CallbackAwaitable<bool>(
        guard,
        [c, delay, guard](std::function<void(bool)> done) {
            c->singleShot(delay, guard, [done] { done(true); });
        },
        false);
}

// Keyring operations. The keyring calls back even when nothing guards it, so these need no guard.
inline CallbackAwaitable<store::Keyring::Reply> readKey(const store::Keyring &keyring, const QString &key)
{
    return std::move(CallbackAwaitable<store::Keyring::Reply>(
                         nullptr, [keyring, key](auto done) { keyring.read(key, done); }, store::Keyring::Reply{})
                         .unguarded());
}

inline CallbackAwaitable<store::Keyring::Reply> writeKey(const store::Keyring &keyring, const QString &key,
                                                         const QString &value)
{
    return std::move(CallbackAwaitable<store::Keyring::Reply>(
                         nullptr, [keyring, key, value](auto done) { keyring.write(key, value, done); },
                         store::Keyring::Reply{})
                         .unguarded());
}

} // namespace zumbelo::game

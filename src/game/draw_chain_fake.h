#pragma once
// A scripted DrawChain for tests: every call waits in a queue until the test answers it
// (answerCount(), answerLogs(), answerHead()), or is answered at once from a script queued
// beforehand. Live logs are pushed with deliver(). After close() nothing is answered.

#include "game/draw_chain.h"

#include <QHash>

#include <algorithm>
#include <deque>

namespace zumbelo::game::testing {

class FakeDrawChain final : public DrawChain {
public:
    struct LogsCall {
        QString event;
        quint64 from = 0;
        std::optional<quint64> to;
        std::function<void(Result<QList<rpc::Log>>)> done;
    };

    class Sub final : public rpc::LogSubscription {
    public:
        QString event;
        std::function<void(const rpc::Log &)> onLog;
        bool active = true;
        void cancel() override { active = false; }
        bool isActive() const override { return active; }
        QString filterId() const override { return QStringLiteral("0x1"); }
    };

    using DrawChain::DrawChain;

    // Scripts: answers given at once to the next calls, in order.
    std::deque<Result<chain::u256>> countScript;
    std::deque<Result<quint64>> headScript;
    // Per event name; a call of an event with no script left waits in `logsCalls`.
    QHash<QString, std::deque<Result<QList<rpc::Log>>>> logsScript;
    bool refuseSubscriptions = false;

    // Calls seen (answered or not) and those still waiting.
    int countCalls = 0;
    int headCalls = 0;
    QList<LogsCall> logsSeen;   // `done` left empty
    std::deque<std::function<void(Result<chain::u256>)>> countsWaiting;
    std::deque<std::function<void(Result<quint64>)>> headsWaiting;
    std::deque<LogsCall> logsWaiting;
    QList<std::shared_ptr<Sub>> subs;
    bool closed = false;

    void jugadoresEnCanasta(int, int, std::function<void(Result<chain::u256>)> done) override
    {
        if (closed)
            return;
        ++countCalls;
        if (!countScript.empty()) {
            auto r = countScript.front();
            countScript.pop_front();
            done(r);
            return;
        }
        countsWaiting.push_back(std::move(done));
    }

    void eventLogs(const QString &event, quint64 from, std::optional<quint64> to,
                   std::function<void(Result<QList<rpc::Log>>)> done) override
    {
        if (closed)
            return;
        logsSeen << LogsCall{event, from, to, {}};
        auto &script = logsScript[event];
        if (!script.empty()) {
            auto r = script.front();
            script.pop_front();
            done(r);
            return;
        }
        logsWaiting.push_back(LogsCall{event, from, to, std::move(done)});
    }

    void blockNumber(std::function<void(Result<quint64>)> done) override
    {
        if (closed)
            return;
        ++headCalls;
        if (!headScript.empty()) {
            auto r = headScript.front();
            headScript.pop_front();
            done(r);
            return;
        }
        headsWaiting.push_back(std::move(done));
    }

    std::shared_ptr<rpc::LogSubscription> subscribe(const QString &event,
                                                    std::function<void(const rpc::Log &)> onLog) override
    {
        auto s = std::make_shared<Sub>();
        s->event = event;
        s->onLog = std::move(onLog);
        s->active = !closed && !refuseSubscriptions;
        subs << s;
        return s;
    }

    void close() override
    {
        closed = true;
        for (const auto &s : std::as_const(subs))
            s->active = false;
    }

    // Answers the oldest waiting call; false when none waits.
    bool answerCount(Result<chain::u256> r)
    {
        if (countsWaiting.empty())
            return false;
        auto done = std::move(countsWaiting.front());
        countsWaiting.pop_front();
        done(std::move(r));
        return true;
    }
    bool answerHead(Result<quint64> r)
    {
        if (headsWaiting.empty())
            return false;
        auto done = std::move(headsWaiting.front());
        headsWaiting.pop_front();
        done(std::move(r));
        return true;
    }
    bool answerLogs(Result<QList<rpc::Log>> r)
    {
        if (logsWaiting.empty())
            return false;
        auto call = std::move(logsWaiting.front());
        logsWaiting.pop_front();
        call.done(std::move(r));
        return true;
    }

    // Answers the oldest waiting call of `event`; false when none waits.
    bool answerLogsOf(const QString &event, Result<QList<rpc::Log>> r)
    {
        auto it = std::find_if(logsWaiting.begin(), logsWaiting.end(), [&](const LogsCall &c) { return c.event == event; });
        if (it == logsWaiting.end())
            return false;
        auto call = std::move(*it);
        logsWaiting.erase(it);
        call.done(std::move(r));
        return true;
    }

    // A live log to every active subscription of `event`.
    void deliver(const QString &event, const rpc::Log &log)
    {
        const auto current = subs;
        for (const auto &s : current)
            if (s->active && s->event == event)
                s->onLog(log);
    }

    int logsCallsOf(const QString &event) const
    {
        return int(std::count_if(logsSeen.begin(), logsSeen.end(), [&](const LogsCall &c) { return c.event == event; }));
    }
};

} // namespace zumbelo::game::testing

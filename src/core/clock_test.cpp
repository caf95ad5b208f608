/*
 * Runs the manual clock, the system clock and lifetime tokens through their promises. In the
 * manual tests time moves only through advance(), so the firing instants are exact and no test
 * sleeps; callbacks record nowMs() or a count, and the checks compare that record after advance()
 * returns. The real-clock test has to run the event loop instead, and the last test needs no clock
 * at all.
 */
#include "core/clock.h"
#include "core/lifetime.h"

#include <QObject>
#include <QTest>

using namespace zumbelo;
using namespace std::chrono_literals;

class ClockTest : public QObject {
    Q_OBJECT
private slots:
    void manualOneShotFiresOnceAtItsDeadline()
    {
        ManualClock clock;
        QObject ctx;
        QList<qint64> fired;
        clock.singleShot(4000ms, &ctx, [&] { fired << clock.nowMs(); });
        clock.advance(3999ms);
        QVERIFY(fired.isEmpty());
        clock.advance(1ms);
        QCOMPARE(fired, QList<qint64>{4000});
        clock.advance(10000ms);
        QCOMPARE(fired.size(), 1);
        QCOMPARE(clock.pendingCount(), 0);
    }

    void manualPeriodicFiresInOrderAndStopsWhenCancelled()
    {
        ManualClock clock;
        QObject ctx;
        QStringList log;
        auto minute = clock.periodic(60s, &ctx, [&] { log << QStringLiteral("b%1").arg(clock.nowMs() / 1000); });
        // Declared before the timer exists so that the callback can capture it by reference; the
        // handle is assigned by the time advance() first runs the callback.
        std::shared_ptr<Timer> half;
        half = clock.periodic(30s, &ctx, [&] {
            log << QStringLiteral("h%1").arg(clock.nowMs() / 1000);
            if (clock.nowMs() >= 90000)
                half->cancel(); // a callback may cancel its own timer
        });
        clock.advance(150s);
        // Both timers are due at 60 s, and the minute timer, started first, is expected first. The
        // half-minute timer cancels itself at 90 s, so no h120 stands beside b120.
        QCOMPARE(log, (QStringList{"h30", "b60", "h60", "h90", "b120"}));
        QVERIFY(minute->isActive());
        QVERIFY(!half->isActive());
        minute->cancel();
        clock.advance(600s);
        QCOMPARE(log.size(), 5);
    }

    void manualTimerStartedInsideCallbackFiresWithinSameAdvance()
    {
        ManualClock clock;
        QObject ctx;
        QList<qint64> fired;
        clock.singleShot(1s, &ctx, [&] { clock.singleShot(1s, &ctx, [&] { fired << clock.nowMs(); }); });
        clock.advance(5s);
        // The inner timer counts from the instant its parent fired, not from the end of the
        // advance: 1000 + 1000 = 2000, although the clock ends at 5000.
        QCOMPARE(fired, QList<qint64>{2000});
        QCOMPARE(clock.nowMs(), 5000);
    }

    void timerDiesWithItsContext()
    {
        ManualClock clock;
        int fired = 0;
        auto ctx = std::make_unique<QObject>();
        auto t = clock.periodic(1s, ctx.get(), [&] { ++fired; });
        clock.advance(2s);
        ctx.reset();
        QVERIFY(!t->isActive());
        clock.advance(5s);
        QCOMPARE(fired, 2);
    }

    void realClockOneShotAndCancel()
    {
        QObject ctx;
        int fired = 0, cancelledFired = 0;
        Clock::system().singleShot(10ms, &ctx, [&] { ++fired; });
        auto c = Clock::system().singleShot(10ms, &ctx, [&] { ++cancelledFired; });
        c->cancel();
        QTRY_COMPARE(fired, 1);
        // The cancelled timer had the same 10 ms delay, so a further 30 ms gives a stray firing
        // time to show.
        QTest::qWait(30);
        QCOMPARE(cancelledFired, 0);
    }

    void lifetimeTokensReadFalseOnceClosedOrGone()
    {
        Lifetime::Token early;
        {
            Lifetime life;
            early = life.token();
            QVERIFY(bool(early));
            life.close();
            QVERIFY(!early);
            QVERIFY(!life.token());
        }
        Lifetime::Token late;
        {
            Lifetime life;
            late = life.token();
        }
        // close() was not called here: the destructor did it, and the token keeps no share in the
        // flag.
        QVERIFY(!late);
    }
};

QTEST_GUILESS_MAIN(ClockTest)
#include "clock_test.moc"

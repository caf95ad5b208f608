/*
 * Checks MessageBarState against a ManualClock, so durations pass by advance() and no test really
 * waits. Each test builds its own clock and bar, with the clock declared first so that it outlives
 * the bar. Pending timer counts show that no timer is left behind.
 */
#include "app/shell/message_bar.h"

#include <QSignalSpy>
#include <QTest>

using namespace zumbelo;

class MessageBarTest : public QObject {
    Q_OBJECT

private slots:
    void staysForItsDuration_data()
    {
        QTest::addColumn<int>("requested");   // -1: none given
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("default") << -1 << 4000;
        QTest::newRow("2 s") << 2000 << 2000;
        QTest::newRow("3 s") << 3000 << 3000;
        QTest::newRow("5 s") << 5000 << 5000;
        // Zero and negative values are passed explicitly, so these rows test the fallback inside
        // show(), not its default argument.
        QTest::newRow("zero means default") << 0 << 4000;
        QTest::newRow("negative means default") << -250 << 4000;
    }

    void staysForItsDuration()
    {
        QFETCH(int, requested);
        QFETCH(int, expectedMs);
        ManualClock clock;
        MessageBarState bar(clock);
        QVERIFY(!bar.isShown());

        // -1 is a marker for calling show() without a duration, which is why the negative row uses
        // -250.
        if (requested == -1)
            bar.show(QStringLiteral("Copiado al portapapeles"));
        else
            bar.show(QStringLiteral("Copiado al portapapeles"), requested);
        QVERIFY(bar.isShown());
        QCOMPARE(bar.text(), QStringLiteral("Copiado al portapapeles"));

        // Checks both sides of the limit: with 4000 ms the bar is still shown at 3999 and hidden
        // at 4000.
        clock.advance(Millis(expectedMs - 1));
        QVERIFY(bar.isShown());
        clock.advance(Millis(1));
        QVERIFY(!bar.isShown());
        QCOMPARE(clock.pendingCount(), 0);
    }

    void newTextReplacesAndRestartsTheDuration()
    {
        ManualClock clock;
        MessageBarState bar(clock);
        bar.show(QStringLiteral("uno"), 2000);
        clock.advance(Millis(1500));
        // The first text has 500 ms left here; the second starts a full 4000 ms.
        bar.show(QStringLiteral("dos"));
        QCOMPARE(bar.text(), QStringLiteral("dos"));
        // The first text's timer must not hide the second one early.
        clock.advance(Millis(1000));
        QVERIFY(bar.isShown());
        // 1000 + 2999 is 3999 ms into the second text, one short of its end.
        clock.advance(Millis(2999));
        QVERIFY(bar.isShown());
        clock.advance(Millis(1));
        QVERIFY(!bar.isShown());
        QCOMPARE(clock.pendingCount(), 0);
    }

    void hideCancelsTheTimer()
    {
        ManualClock clock;
        MessageBarState bar(clock);
        QSignalSpy changed(&bar, &MessageBarState::changed);
        bar.show(QStringLiteral("uno"));
        bar.hide();
        QVERIFY(!bar.isShown());
        QCOMPARE(clock.pendingCount(), 0);
        // The count is taken after show() and hide() have emitted, so that only later signals
        // would make a difference.
        const int emitted = changed.count();
        // Well past the default 4000 ms, when a timer left running would have fired.
        clock.advance(Millis(10000));
        QCOMPARE(changed.count(), emitted);
        bar.hide();   // hiding a hidden bar says nothing
        QCOMPARE(changed.count(), emitted);
    }

    void timerAfterTheBarIsGoneChangesNothing()
    {
        ManualClock clock;
        auto *bar = new MessageBarState(clock);
        bar->show(QStringLiteral("uno"));
        // Deleted while its timer is pending; the destructor cancels it, so the clock has nothing
        // to call at 4000 ms.
        delete bar;
        clock.advance(Millis(5000));   // must not touch the deleted bar
        QCOMPARE(clock.pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(MessageBarTest)
#include "message_bar_test.moc"

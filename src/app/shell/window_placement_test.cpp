/*
 * Table-driven checks of centredPosition() for a 450 × 750 window. Each row gives displays, a
 * primary index and a pointer, then says whether a position is expected and which. The expected
 * values are mostly written as the sums they come from, so the display's origin and the centring
 * offset can be told apart.
 */
#include "app/shell/window_placement.h"

#include <QTest>

using namespace zumbelo;

// Test data columns store their values as meta types, so these two types are declared to Qt before
// addColumn() and QFETCH use them.
Q_DECLARE_METATYPE(std::vector<DisplayArea>)
Q_DECLARE_METATYPE(std::optional<QPoint>)

class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void centredPosition_data()
    {
        QTest::addColumn<std::vector<DisplayArea>>("displays");
        QTest::addColumn<int>("primary");
        QTest::addColumn<std::optional<QPoint>>("pointer");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<QPoint>("expected");

        // Two displays side by side; the second one taller, with a panel at its top.
        const DisplayArea left{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
        // The top 32 rows belong to the panel: 32 + 1408 is the full height of 1440.
        const DisplayArea right{QRect(1920, 0, 2560, 1440), QRect(1920, 32, 2560, 1408)};
        const std::vector<DisplayArea> two{left, right};

        // Gives (735, 145); the height used is the visible 1040, not 1080.
        QTest::newRow("pointer on the primary") << two << 0 << std::optional<QPoint>(QPoint(100, 100)) << true
                                                << QPoint((1920 - 450) / 2, (1040 - 750) / 2);
        // Gives (2975, 361), offsets 1055 and 329 from the visible area's corner at (1920, 32).
        QTest::newRow("pointer on the second display")
            << two << 0 << std::optional<QPoint>(QPoint(3000, 700)) << true
            << QPoint(1920 + (2560 - 450) / 2, 32 + (1408 - 750) / 2);
        // The displays touch at x = 1920, which belongs to the second; the next row takes 1919,
        // the last column of the first.
        QTest::newRow("pointer on the second display's first column")
            << two << 0 << std::optional<QPoint>(QPoint(1920, 0)) << true
            << QPoint(1920 + (2560 - 450) / 2, 32 + (1408 - 750) / 2);
        QTest::newRow("pointer on the primary's last column")
            << two << 0 << std::optional<QPoint>(QPoint(1919, 1079)) << true
            << QPoint((1920 - 450) / 2, (1040 - 750) / 2);
        // The primary is index 1 here, so that falling back to it differs from simply taking the
        // first display.
        QTest::newRow("pointer outside every display: the primary")
            << two << 1 << std::optional<QPoint>(QPoint(-500, 5000)) << true
            << QPoint(1920 + (2560 - 450) / 2, 32 + (1408 - 750) / 2);
        QTest::newRow("pointer unknown: the primary") << two << 0 << std::optional<QPoint>() << true
                                                      << QPoint((1920 - 450) / 2, (1040 - 750) / 2);
        QTest::newRow("no visible area reported: the whole display")
            << std::vector<DisplayArea>{left, {QRect(1920, 0, 1280, 1024), std::nullopt}} << 0
            << std::optional<QPoint>(QPoint(2000, 10)) << true << QPoint(1920 + (1280 - 450) / 2, (1024 - 750) / 2);
        // The optional holds a value, but an invalid rectangle. Using it would put the window at
        // (0, 0) instead of (287, 9).
        QTest::newRow("empty visible area counts as none")
            << std::vector<DisplayArea>{{QRect(0, 0, 1024, 768), QRect()}} << 0 << std::optional<QPoint>(QPoint(1, 1))
            << true << QPoint((1024 - 450) / 2, (768 - 750) / 2);
        // Gives (-1025, 55): the offset of 575 is added to a negative origin, and only the offset
        // is kept from going below zero.
        QTest::newRow("display to the left of the primary (negative coordinates)")
            << std::vector<DisplayArea>{left, {QRect(-1600, 0, 1600, 900), QRect(-1600, 0, 1600, 860)}} << 0
            << std::optional<QPoint>(QPoint(-10, 10)) << true << QPoint(-1600 + (1600 - 450) / 2, (860 - 750) / 2);
        // The differences are 551 and 251, whose halves round down to 275 and 125.
        QTest::newRow("odd difference rounds down")
            << std::vector<DisplayArea>{{QRect(0, 0, 1001, 1001), std::nullopt}} << 0 << std::optional<QPoint>()
            << true << QPoint(275, 125);
        // The height difference is 576 - 750 = -174, so the offset is clamped to 0 and y stays at
        // the area's top, 24.
        QTest::newRow("display shorter than the window: top edge kept visible")
            << std::vector<DisplayArea>{{QRect(0, 0, 1024, 600), QRect(0, 24, 1024, 576)}} << 0
            << std::optional<QPoint>(QPoint(10, 10)) << true << QPoint((1024 - 450) / 2, 24);
        QTest::newRow("no display at all") << std::vector<DisplayArea>{} << 0 << std::optional<QPoint>(QPoint(1, 1))
                                           << false << QPoint();
        // With a primary of -1 there is nothing to fall back to, although a display exists.
        QTest::newRow("no primary and pointer outside")
            << std::vector<DisplayArea>{left} << -1 << std::optional<QPoint>(QPoint(5000, 5000)) << false << QPoint();
    }

    void centredPosition()
    {
        QFETCH(std::vector<DisplayArea>, displays);
        QFETCH(int, primary);
        QFETCH(std::optional<QPoint>, pointer);
        QFETCH(bool, placed);
        QFETCH(QPoint, expected);

        // The namespace is spelled out because the test slot has the same name and would hide the
        // free function.
        const auto pos = zumbelo::centredPosition(displays, pointer, primary, QSize(450, 750));
        // Presence is compared first, so the dereference below happens only for rows that expect a
        // position.
        QCOMPARE(pos.has_value(), placed);
        if (placed)
            QCOMPARE(*pos, expected);
    }
};

QTEST_GUILESS_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"

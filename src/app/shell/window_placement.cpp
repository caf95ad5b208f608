/*
 * Chooses a display and then computes the window's corner on it, without asking the platform for
 * anything. centredPosition() chains the two steps and passes on the missing result when no
 * display can be chosen.
 */
#include "app/shell/window_placement.h"

#include <algorithm>

namespace zumbelo {

std::optional<int> displayForPointer(const std::vector<DisplayArea> &displays, std::optional<QPoint> pointer,
                                     int primary)
{
    if (pointer) {
        for (size_t i = 0; i < displays.size(); ++i) {
            // Edges count as inside, and the first match wins where rectangles overlap.
            if (displays[i].geometry.contains(*pointer))
                return int(i);
        }
    }
    if (primary >= 0 && size_t(primary) < displays.size())
        return primary;
    return std::nullopt;
}

QPoint centredTopLeft(const DisplayArea &display, QSize window)
{
    // A visible area that is present but invalid, such as QRect(), is treated as not reported.
    const QRect area = display.available && display.available->isValid() ? *display.available : display.geometry;
    // Floor division, so an odd difference rounds the same way on both sides of zero.
    auto half = [](int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
    // A 450 wide window on a 1024 wide area starts 287 from its left; a 750 high one on 576 gives
    // -87, which becomes 0.
    const int x = area.x() + std::max(0, half(area.width() - window.width()));
    const int y = area.y() + std::max(0, half(area.height() - window.height()));
    return {x, y};
}

std::optional<QPoint> centredPosition(const std::vector<DisplayArea> &displays, std::optional<QPoint> pointer,
                                      int primary, QSize window)
{
    const auto index = displayForPointer(displays, pointer, primary);
    if (!index)
        return std::nullopt;
    return centredTopLeft(displays[size_t(*index)], window);
}

} // namespace zumbelo

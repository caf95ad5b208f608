#pragma once
// Where the main window goes: centred on the visible area of the display under the mouse
// pointer, else of the primary display. Pure arithmetic, so it is tested with tables.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace zumbelo {

struct DisplayArea {
    QRect geometry;                        // the display's whole rectangle
    std::optional<QRect> available;        // its visible area, when the platform reports one
};

// Index of the display whose rectangle contains `pointer`, else `primary`; nullopt when there
// is no display at all (or `primary` is out of range and none contains the pointer).
std::optional<int> displayForPointer(const std::vector<DisplayArea> &displays, std::optional<QPoint> pointer,
                                     int primary);

// Top-left corner for a window of `window` size: visible position + (visible size − window
// size) / 2 on each axis. Without a reported visible area the display's whole rectangle is
// used. A window larger than the visible area is kept from starting above or left of it, so
// its title bar stays reachable.
QPoint centredTopLeft(const DisplayArea &display, QSize window);

// Both steps together; nullopt leaves the window where the platform put it.
std::optional<QPoint> centredPosition(const std::vector<DisplayArea> &displays, std::optional<QPoint> pointer,
                                      int primary, QSize window);

} // namespace zumbelo

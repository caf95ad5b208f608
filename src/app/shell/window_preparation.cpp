/*
 * Collects the platform's screens and pointer position, lets the placement functions choose, and
 * applies the result to the window. Size, position, limits and title are set before show(), so
 * that the window first appears with them.
 */
#include "app/shell/window_preparation.h"

#include "app/shell/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace zumbelo {

void restoreWindowState(QWindow *window)
{
    // The states are read again before each step, since the step before may have changed them.
    if (window->windowStates() & Qt::WindowFullScreen)
        window->setWindowStates(window->windowStates() & ~Qt::WindowFullScreen);
    if (window->windowStates() & Qt::WindowMaximized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMaximized);
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
}

void prepareWindow(QWindow *window, const QString &title)
{
    restoreWindowState(window);
    window->resize(kInitialWindowSize);

    const QList<QScreen *> screens = QGuiApplication::screens();
    std::vector<DisplayArea> displays;
    int primary = -1;
    for (QScreen *s : screens) {
        DisplayArea d{s->geometry(), std::nullopt};
        const QRect avail = s->availableGeometry();
        // An empty area is left out, so centring falls back to the whole display.
        if (avail.isValid() && !avail.isEmpty())
            d.available = avail;
        // Taken before push_back(), so the current size is the index this screen is about to get.
        if (s == QGuiApplication::primaryScreen())
            primary = int(displays.size());
        displays.push_back(d);
    }
    const std::optional<QPoint> pointer = QCursor::pos();
    // `displays` was filled in the order of `screens`, so one index serves both lists.
    if (const auto idx = displayForPointer(displays, pointer, primary)) {
        window->setScreen(screens.at(*idx));
        window->setPosition(centredTopLeft(displays[size_t(*idx)], kInitialWindowSize));
    }

    window->setMinimumSize(kMinimumWindowSize);
    window->setTitle(title);

    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace zumbelo

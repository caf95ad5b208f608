#pragma once
// Prepares the main window before its first frame: restored, 450 × 750, centred, minimum
// 380 × 500, titled, then shown, raised and focused.

#include <QSize>
#include <QString>

class QWindow;

namespace zumbelo {

inline constexpr QSize kInitialWindowSize{450, 750};
inline constexpr QSize kMinimumWindowSize{380, 500};

// Leaves full-screen, then maximised, then minimised state (each queried in that order).
void restoreWindowState(QWindow *window);

// The whole preparation. A platform that reports no display leaves the position alone.
void prepareWindow(QWindow *window, const QString &title);

} // namespace zumbelo

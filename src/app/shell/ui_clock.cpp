/*
 * Holds a process-wide override without owning it; null selects the system clock.
 */
#include "app/shell/ui_clock.h"

namespace zumbelo {

namespace {
Clock *g_clock = nullptr;
}

Clock &uiClock() { return g_clock ? *g_clock : Clock::system(); }

void setUiClock(Clock *clock) { g_clock = clock; }

} // namespace zumbelo

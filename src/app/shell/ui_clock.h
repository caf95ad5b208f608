#pragma once
// The clock that the screens' state objects use for their timers. It is the real clock
// unless a test installs a ManualClock before building the screens.

#include "core/clock.h"

namespace zumbelo {

Clock &uiClock();
// Installs `clock` for state objects created afterwards; nullptr restores the real clock.
// The caller keeps `clock` alive while anything may use it.
void setUiClock(Clock *clock);

} // namespace zumbelo

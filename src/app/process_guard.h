#pragma once
// Process settings made at start, before any secret is in memory.

#include <QString>

namespace zumbelo {

// Turns core dumps off for this process (RLIMIT_CORE 0, and PR_SET_DUMPABLE 0, which also
// keeps other processes of the same user from attaching a debugger or reading its memory
// through /proc): a crash must not write the wallet's phrase or key to disk. Returns an
// empty text on success, else the reason in Spanish.
QString disableCoreDumps();

} // namespace zumbelo

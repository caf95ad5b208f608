#pragma once
// One running app per profile: a lock file in the runtime folder, held while the app runs.

#include "core/result.h"

#include <QLockFile>
#include <QString>

#include <memory>

namespace zumbelo {

// Shown (on stderr) by a second instance of the same profile.
inline constexpr char kAlreadyRunningText[] = "Zumbelo ya está abierto.";

// The lock file of a profile: "<profile>.lock" in `dir`, by default the runtime folder
// (QStandardPaths::RuntimeLocation). The profile is AppConfig::keyringService, so the
// sandbox profile and the real one can run side by side.
QString singleInstanceLockPath(const QString &profile, const QString &dir = QString());

// Takes the profile's lock, or fails with kAlreadyRunningText while another live process
// holds it (or with another text when the lock file cannot be made). A lock left by a process
// that no longer runs (a crash) is taken over; a live holder is never taken over however old
// its lock. The lock is released when the returned object is destroyed.
Result<std::unique_ptr<QLockFile>> acquireSingleInstance(const QString &profile, const QString &dir = QString());

} // namespace zumbelo

#pragma once
// One running app per profile: a lock file in the runtime folder, held while the app runs.

#include "core/result.h"

#include <QString>

#include <memory>

namespace zumbelo {

// The application id (reverse DNS, set in the root CMakeLists.txt): the desktop file's name,
// the AppStream id, QGuiApplication's desktop file name and application name (so the X11
// window class), and the base of the single-instance lock's name.
inline constexpr char kAppId[] = ZUMBELO_APP_ID;

// Shown (on stderr) by a second instance of the same profile.
inline constexpr char kAlreadyRunningText[] = "Zumbelo ya está abierto.";

// The lock's profile name of a keyring service (AppConfig::keyringService), so the sandbox
// profile and the real one can run side by side: the app id for the player's own profile
// ("zumbelo"), the app id and the service's own part for any other ("zumbelo-sandbox" gives
// "<app id>.sandbox").
QString instanceProfile(const QString &keyringService);

// The lock file of a profile: "<profile>.lock" in `dir`, by default the runtime folder
// (QStandardPaths::RuntimeLocation).
QString singleInstanceLockPath(const QString &profile, const QString &dir = QString());

// A held profile lock: an exclusive flock on the open lock file. The kernel drops it when the
// process ends, however it ends, so no stale lock outlives its holder; destroying the object
// drops it earlier. The file itself stays (removing it would let a third process lock a new
// file while a second still holds the old one).
class InstanceLock {
public:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

private:
    int m_fd;
};

// Takes the profile's lock, or fails with kAlreadyRunningText while another live process
// holds it (or with another text when the lock file cannot be made). A lock left by a process
// that no longer runs (a crash) is taken over; a live holder is never taken over however old
// its lock. Nothing is written or synced to disk, so taking it costs one open and one flock
// before the first frame. Holders of the older QLockFile form of the same file keep an flock on
// it too, so both forms exclude each other.
Result<std::unique_ptr<InstanceLock>> acquireSingleInstance(const QString &profile, const QString &dir = QString());

} // namespace zumbelo

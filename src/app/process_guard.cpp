/*
 * Applies two process-wide settings in turn and stops at the first that fails, returning its errno
 * text; when the second fails, the first stays in force.
 */
#include "app/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace zumbelo {

QString disableCoreDumps()
{
    // Soft and hard limit are both zero, so an unprivileged process cannot raise the limit again
    // later.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return QStringLiteral("No se pudieron desactivar los volcados de memoria (setrlimit: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return QStringLiteral("No se pudieron desactivar los volcados de memoria (prctl: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

} // namespace zumbelo

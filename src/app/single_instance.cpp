/*
 * Keeps a second copy of the app from running on the same profile. A keyring service name becomes
 * a profile name, the profile becomes a lock file path, and acquireSingleInstance() opens that
 * file and takes an flock on it without waiting. On success the descriptor passes to an
 * InstanceLock, and the caller must keep that object for as long as the lock is needed. Failures
 * come back as error texts.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zumbelo {

QString instanceProfile(const QString &keyringService)
{
    const QString own = QStringLiteral("zumbelo");
    if (keyringService.isEmpty() || keyringService == own)
        return QString::fromLatin1(kAppId);
    QString part = keyringService;
    // "zumbelo-sandbox" loses its first 8 characters and leaves "sandbox"; "otro" has no such
    // prefix and is kept whole.
    if (part.startsWith(own + u'-'))
        part = part.mid(own.size() + 1);
    return QString::fromLatin1(kAppId) + u'.' + part;
}

QString singleInstanceLockPath(const QString &profile, const QString &dir)
{
    const QString folder = dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : dir;
    if (folder.isEmpty())
        return QString();
    // Path separators are replaced too, so a profile such as "a/b" gives a_b.lock inside the
    // folder.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = profile;
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty())
        name = QStringLiteral("zumbelo");
    return QDir(folder).filePath(name + QStringLiteral(".lock"));
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // drops the flock
}

Result<std::unique_ptr<InstanceLock>> acquireSingleInstance(const QString &profile, const QString &dir)
{
    const QString path = singleInstanceLockPath(profile, dir);
    if (path.isEmpty())
        return makeError(QStringLiteral("No se encontró la carpeta de ejecución (XDG_RUNTIME_DIR) para el bloqueo de "
                                        "instancia única."));
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_CLOEXEC keeps programs started by the app from inheriting the descriptor, which would
        // hold the lock after the app ends.
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return makeError(QStringLiteral("No se pudo crear el bloqueo de instancia única %1: permiso denegado.").arg(path));
        return makeError(QStringLiteral("No se pudo crear el bloqueo de instancia única %1.").arg(path));
    }
    // An flock belongs to the open file: a second open of the same file, in this process or
    // another, cannot take it while this one is held.
    int r = -1;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Saved first, since close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return makeError(QString::fromUtf8(kAlreadyRunningText));
        return makeError(QStringLiteral("No se pudo crear el bloqueo de instancia única %1.").arg(path));
    }
    return std::make_unique<InstanceLock>(fd);
}

} // namespace zumbelo

#include "app/single_instance.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace zumbelo {

QString instanceProfile(const QString &keyringService)
{
    const QString own = QStringLiteral("zumbelo");
    if (keyringService.isEmpty() || keyringService == own)
        return QString::fromLatin1(kAppId);
    QString part = keyringService;
    if (part.startsWith(own + u'-'))
        part = part.mid(own.size() + 1);
    return QString::fromLatin1(kAppId) + u'.' + part;
}

QString singleInstanceLockPath(const QString &profile, const QString &dir)
{
    const QString folder = dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : dir;
    if (folder.isEmpty())
        return QString();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = profile;
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty())
        name = QStringLiteral("zumbelo");
    return QDir(folder).filePath(name + QStringLiteral(".lock"));
}

Result<std::unique_ptr<QLockFile>> acquireSingleInstance(const QString &profile, const QString &dir)
{
    const QString path = singleInstanceLockPath(profile, dir);
    if (path.isEmpty())
        return makeError(QStringLiteral("No se encontró la carpeta de ejecución (XDG_RUNTIME_DIR) para el bloqueo de "
                                        "instancia única."));
    auto lock = std::make_unique<QLockFile>(path);
    // Never stale by age: only a holder that no longer runs gives the lock up (QLockFile
    // checks the process id written in the file; a live holder also keeps an flock on it).
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        return makeError(QString::fromUtf8(kAlreadyRunningText));
    case QLockFile::PermissionError:
        return makeError(QStringLiteral("No se pudo crear el bloqueo de instancia única %1: permiso denegado.").arg(path));
    default:
        return makeError(QStringLiteral("No se pudo crear el bloqueo de instancia única %1.").arg(path));
    }
}

} // namespace zumbelo

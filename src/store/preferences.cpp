#include "store/preferences.h"

#include "core/config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zumbelo::store {

namespace {

// The preferences name the wallet's address, its draws and endpoint URLs that may carry an API
// key: the file (0600) and its folder (0700) are the user's alone, also when they were made
// earlier with wider modes. A shared folder (sticky, like /tmp) or one of another owner is left
// as it is. Failures are left to the writes, which report them.
void keepToUser(const QString &file, bool create)
{
    const QString dir = QFileInfo(file).absolutePath();
    if (create)
        QDir().mkpath(dir);
    else if (!QFileInfo(dir).isDir())
        return;   // nothing stored yet: a read makes no folder and no file
    const QByteArray dirPath = QFile::encodeName(dir);
    struct stat st{};
    if (::stat(dirPath.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && !(st.st_mode & S_ISVTX) && (st.st_mode & 07777) != 0700)
        ::chmod(dirPath.constData(), 0700);
    // Made empty before a write when absent, so that QSettings never creates it with the umask's
    // mode; QSettings keeps the mode of the file it replaces. A read creates nothing.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

Preferences::Preferences(QString file)
{
    if (file.isEmpty())
        file = AppConfig::current().settingsFile;
    if (file.isEmpty())
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("zumbelo"), QStringLiteral("zumbelo"));
    else
        m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    keepToUser(m_settings->fileName(), false);
}

Preferences::~Preferences() = default;

QString Preferences::fileName() const { return m_settings->fileName(); }

std::optional<QStringList> Preferences::stringList(const QString &key) const
{
    m_settings->sync();
    if (!m_settings->contains(key))
        return std::nullopt;
    // An empty list is stored as an invalid value; a one-element list comes back as a
    // plain string. Both convert correctly here.
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return QStringList{};
    return v.toStringList();
}

std::optional<bool> Preferences::boolean(const QString &key) const
{
    m_settings->sync();
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toBool();
}

std::optional<QString> Preferences::text(const QString &key) const
{
    m_settings->sync();
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toString();
}

Result<void> Preferences::setText(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    return flush();
}

Result<void> Preferences::setStringList(const QString &key, const QStringList &value)
{
    m_settings->setValue(key, value);
    return flush();
}

Result<void> Preferences::setBoolean(const QString &key, bool value)
{
    m_settings->setValue(key, value);
    return flush();
}

Result<void> Preferences::flush()
{
    // Made before QSettings writes it (QSettings keeps the mode of the file it replaces).
    keepToUser(m_settings->fileName(), true);
    m_settings->sync();
    keepToUser(m_settings->fileName(), false);
    switch (m_settings->status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return makeError(QStringLiteral("No se pudieron guardar las preferencias en %1").arg(fileName()));
    case QSettings::FormatError:
        return makeError(QStringLiteral("El archivo de preferencias %1 está dañado").arg(fileName()));
    }
    return {};
}

} // namespace zumbelo::store

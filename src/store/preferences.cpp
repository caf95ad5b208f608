#include "store/preferences.h"

#include "core/config.h"

#include <QSettings>

namespace zumbelo::store {

Preferences::Preferences(QString file)
{
    if (file.isEmpty())
        file = AppConfig::current().settingsFile;
    if (file.isEmpty())
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("zumbelo"), QStringLiteral("zumbelo"));
    else
        m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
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
    m_settings->sync();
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

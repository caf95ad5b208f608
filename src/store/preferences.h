#pragma once
// The user's preferences (QSettings): lists of texts and booleans under keys, in the file
// named by AppConfig (or the platform's default location for the app). Never holds secrets,
// but says whose wallet this is: the file is kept at mode 0600 and its folder at 0700.

#include "core/result.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace zumbelo::store {

class Preferences {
public:
    // An empty file name means AppConfig::current().settingsFile, and when that is empty
    // too, the platform's default location for the app.
    explicit Preferences(QString file = {});
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // Absent key: nullopt. A stored empty list reads back as an empty list.
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<QString> text(const QString &key) const;

    // Write and flush to disk; fails with a readable text when the file cannot be written.
    Result<void> setStringList(const QString &key, const QStringList &value);
    Result<void> setBoolean(const QString &key, bool value);
    Result<void> setText(const QString &key, const QString &value);

    QString fileName() const;

private:
    Result<void> flush();
    std::unique_ptr<QSettings> m_settings;
};

} // namespace zumbelo::store

#pragma once
// What the window shows about the profile in force: the title, and in the sandbox profile a
// banner so nobody takes the local test chain for the real network.

#include "core/config.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zumbelo {

class AppProfile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool sandbox READ sandbox CONSTANT)
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QString bannerText READ bannerText CONSTANT)

public:
    explicit AppProfile(QObject *parent = nullptr);

    bool sandbox() const { return m_sandbox; }
    QString windowTitle() const { return windowTitleFor(m_sandbox); }
    QString bannerText() const { return bannerTextFor(m_sandbox); }

    static QString windowTitleFor(bool sandbox);
    // Empty outside the sandbox profile.
    static QString bannerTextFor(bool sandbox);

private:
    bool m_sandbox;
};

} // namespace zumbelo

#pragma once
// The home screen's one piece of state: whether the terms box is ticked. It starts false
// with every home screen and is never stored.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace zumbelo {

class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool termsAccepted READ termsAccepted NOTIFY termsAcceptedChanged)
    Q_PROPERTY(bool canEnter READ termsAccepted NOTIFY termsAcceptedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY termsAcceptedChanged)

public:
    explicit HomeScreenState(QObject *parent = nullptr) : QObject(parent) {}

    bool termsAccepted() const { return m_termsAccepted; }
    QString statusText() const;

    // The check box changed: an undefined or null value counts as false.
    Q_INVOKABLE void setTermsAccepted(const QVariant &value);

signals:
    void termsAcceptedChanged();

private:
    bool m_termsAccepted = false;
};

} // namespace zumbelo

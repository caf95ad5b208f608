#pragma once
// The message bar: a transient bar at the bottom of the window showing one text. A new
// text replaces the one shown and starts its own duration.

#include "core/clock.h"
#include "core/lifetime.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zumbelo {

class MessageBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)

public:
    static constexpr int defaultDurationMs = 4000;

    // Uses uiClock().
    explicit MessageBarState(QObject *parent = nullptr);
    MessageBarState(Clock &clock, QObject *parent = nullptr);
    ~MessageBarState() override;

    QString text() const { return m_text; }
    bool isShown() const { return m_shown; }

    // Shows `text` for `durationMs` (4 s when not positive).
    Q_INVOKABLE void show(const QString &text, int durationMs = defaultDurationMs);
    Q_INVOKABLE void hide();

signals:
    void changed();

private:
    Clock &m_clock;
    std::shared_ptr<Timer> m_timer;
    QString m_text;
    bool m_shown = false;
    Lifetime m_life;
};

} // namespace zumbelo

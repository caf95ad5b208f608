/*
 * Keeps one text, a shown flag and at most one pending timer. show() replaces the timer, and
 * either its expiry or hide() clears the flag; the text itself stays after hiding.
 */
#include "app/shell/message_bar.h"

#include "app/shell/ui_clock.h"

namespace zumbelo {

MessageBarState::MessageBarState(QObject *parent) : MessageBarState(uiClock(), parent) {}

MessageBarState::MessageBarState(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

MessageBarState::~MessageBarState()
{
    if (m_timer)
        m_timer->cancel();
}

void MessageBarState::show(const QString &text, int durationMs)
{
    // Without this the previous text's timer would hide the new text early.
    if (m_timer)
        m_timer->cancel();
    m_text = text;
    m_shown = true;
    const int ms = durationMs > 0 ? durationMs : defaultDurationMs;
    // The callback captures `this`, so it tests the life token before touching a member.
    m_timer = m_clock.singleShot(Millis(ms), this, [this, alive = m_life.token()] {
        if (!alive)
            return;
        m_timer.reset();
        m_shown = false;
        emit changed();
    });
    emit changed();
}

void MessageBarState::hide()
{
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    // Hiding a hidden bar emits no signal.
    if (!m_shown)
        return;
    m_shown = false;
    emit changed();
}

} // namespace zumbelo

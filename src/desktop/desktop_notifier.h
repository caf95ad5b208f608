#pragma once
// Desktop notifications through the freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus): the winner of a draw, sent while the
// window is not active. The notification carries one action ("default", "Abrir Zumbelo");
// when the service reports it invoked (ActionInvoked with one of our ids) the window is shown,
// raised and activated, and activated() is emitted. Calls are asynchronous: a missing service
// or a failed call only emits failed() and never blocks the UI thread.
// The bus is first touched by the first notification: making a notifier (at start-up, before
// the first frame) connects to nothing.

#include "chain/u256.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

class QWindow;

namespace zumbelo::desktop {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

    // On the session bus, connected at the first notification.
    explicit DesktopNotifier(QObject *parent = nullptr);
    // On `bus` (a connection of the caller's own).
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Whether this notifier has touched its bus yet (it does so at the first notification).
    bool busInUse() const { return m_bus.has_value(); }

    // The window to raise on the action; while it is active, notifyWinner() sends nothing.
    void setWindow(QWindow *window);

    // "🏆 Canasta N del Nido M: ganó el Nº k"; when the player won (`premioWei` set):
    // "¡Ganaste X BNB!" as the title and the first text as the body. Returns false (nothing
    // sent) while the window is active.
    bool notifyWinner(int nido, int canasta, int numeroGanador, std::optional<chain::u256> premioWei = std::nullopt);

    static QString winnerText(int nido, int canasta, int numeroGanador);
    static QString wonText(const chain::u256 &premioWei);

signals:
    void sent(uint id);
    void failed(const QString &error);
    void activated(uint id);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    void send(const QString &summary, const QString &body);
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;   // empty until first used when on the session bus
    std::optional<QDBusConnection> m_givenBus;
    QPointer<QWindow> m_window;
    QSet<uint> m_ids;
};

} // namespace zumbelo::desktop

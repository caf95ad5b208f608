/*
 * Sends the result of a draw to the desktop's notification service and reacts when the player
 * clicks it. notifyWinner() picks the texts and send() makes the call without waiting; the reply
 * brings the id under which the service knows the notification. Those ids, kept in m_ids until the
 * service reports the notification closed, decide which later signals concern this object. The bus
 * is opened by the first send(), through bus(), which also subscribes to the two signals.
 */
#include "desktop/desktop_notifier.h"

#include "chain/amount.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWindow>

namespace zumbelo::desktop {

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

// The connection is only stored; bus() takes it into use at the first notification.
DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_givenBus(std::move(bus)) {}

QDBusConnection &DesktopNotifier::bus()
{
    if (!m_bus) {
        // The signals are only of use for notifications of ours, so listening from the first
        // one on misses nothing.
        m_bus = m_givenBus ? *m_givenBus : QDBusConnection::sessionBus();
        // The slots are named as text, so a change of their names or parameter types shows up at
        // run time and not when compiling.
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(onActionInvoked(uint, QString)));
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(onClosed(uint, uint)));
    }
    return *m_bus;
}

void DesktopNotifier::setWindow(QWindow *window) { m_window = window; }

QString DesktopNotifier::winnerText(int nido, int canasta, int numeroGanador)
{
    return QStringLiteral("🏆 Canasta %1 del Nido %2: ganó el Nº %3").arg(canasta).arg(nido).arg(numeroGanador);
}

QString DesktopNotifier::wonText(const chain::u256 &premioWei)
{
    return QStringLiteral("¡Ganaste %1 BNB!").arg(chain::formatearBnb(premioWei));
}

bool DesktopNotifier::notifyWinner(int nido, int canasta, int numeroGanador, std::optional<chain::u256> premioWei)
{
    if (m_window && m_window->isActive())
        return false;
    if (premioWei)
        send(wonText(*premioWei), winnerText(nido, canasta, numeroGanador));
    else
        send(winnerText(nido, canasta, numeroGanador), QString());
    return true;
}

void DesktopNotifier::send(const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The service expects the urgency as a single byte, hence uchar; 1 is normal urgency.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("org.zumbelo.zumbelo")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // The order and the C++ types form the D-Bus signature, so the uint and int conversions
    // matter. The 0 replaces no earlier notification, actions come as pairs of key and label, and
    // -1 leaves the time on screen to the service.
    call << QStringLiteral("Zumbelo") << uint(0) << QStringLiteral("org.zumbelo.zumbelo") << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Abrir Zumbelo")} << hints << int(-1);
    if (!bus().isConnected()) {
        // No session bus: a call on the dead connection would never finish, so say it here,
        // after the caller returns like any other failure.
        const QString error = m_bus->lastError().isValid() ? m_bus->lastError().message()
                                                           : QStringLiteral("no session bus");
        QMetaObject::invokeMethod(this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
        return;
    }
    // As a child of the notifier the watcher goes away with it, so no reply is handled after the
    // notifier is destroyed.
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // The watcher is still emitting this signal, so it is deleted later, from the event loop.
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            emit failed(reply.error().message());
            return;
        }
        // Stored before sent() is emitted, so a slot on that signal already finds the id known.
        m_ids.insert(reply.value());
        emit sent(reply.value());
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    // The service's signals reach every listener on the bus, so ids of other programs'
    // notifications arrive here too.
    if (!m_ids.contains(id) || actionKey != QLatin1String("default"))
        return;
    // The pointer clears itself if the window is destroyed; activated() is still emitted then.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
    }
    emit activated(id);
}

void DesktopNotifier::onClosed(uint id, uint) { m_ids.remove(id); }

} // namespace zumbelo::desktop

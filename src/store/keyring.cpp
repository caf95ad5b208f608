/*
 * Turns each request for an entry into one QtKeychain job, and the job's outcome into a Reply.
 * read(), write() and remove() build the job with makeJob(), connect its end to finish() and start
 * it; finish() has classify() choose the status and then calls the caller's function. None of
 * these callbacks refers to the Keyring object, so a job outlives it. The lock query goes past
 * QtKeychain and asks the Secret Service over D-Bus. The write gate is the one piece of state that
 * all Keyring objects share.
 */
#include "store/keyring.h"

#include "core/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace zumbelo::store {

namespace {

// `isRead` must match the type of the job, because the cast below relies on it; only read() passes
// true. The value is filled only after a successful read and the detail only after a failure. The
// Reply is a local, so a callback that wants to keep it must copy it.
void finish(QKeychain::Job *job, const Keyring::Done &done, bool isRead)
{
    Keyring::Reply reply;
    reply.status = Keyring::classify(job->error(), job->errorString());
    if (reply.status == Keyring::Status::Ok) {
        if (isRead)
            reply.value = static_cast<QKeychain::ReadPasswordJob *>(job)->textData();
    } else {
        reply.detail = job->errorString();
    }
    if (done)
        done(reply);
}

template <typename JobT>
JobT *makeJob(const QString &service, const QString &key)
{
    auto *job = new JobT(service);
    // The job deletes itself after reporting its end. It must therefore live on the heap, and no
    // caller may keep the pointer.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

// The condition is evaluated before either branch, so the name is moved from only after isEmpty()
// has looked at it.
Keyring::Keyring(QString service)
    : m_service(service.isEmpty() ? AppConfig::current().keyringService : std::move(service))
{
}

// Goes by the code where the code is clear and by the error text otherwise. The order of the text
// searches counts: a text that matches both lists is NoService. For example, OtherError with
// "Cannot autolaunch D-Bus without X11 $DISPLAY" gives NoService, while OtherError with
// "Collection is locked" gives AccessDenied. The code is an int so that the header needs no
// QtKeychain include.
Keyring::Status Keyring::classify(int keychainError, const QString &errorText)
{
    switch (static_cast<QKeychain::Error>(keychainError)) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Status::AccessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Status::NoService;
    // These two codes don't tell the cause, so they leave the switch for the text search.
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    // QtKeychain reports a missing Secret Service (or a missing session bus) as OtherError
    // with the D-Bus library's text.
    static const char *const noService[] = {
        "org.freedesktop.secrets",
        "ServiceUnknown",
        "Cannot autolaunch D-Bus",
        "Failed to connect to socket",
        "Could not connect",          // bus address set, but nothing listens there
        "Unable to autolaunch",
        "dbus-launch",                // no bus address and no way to start a bus
        "/org/freedesktop/secrets/collection",   // a service without any collection
    };
    for (const char *fragment : noService) {
        if (errorText.contains(QLatin1String(fragment), Qt::CaseInsensitive))
            return Status::NoService;
    }
    if (errorText.contains(QLatin1String("locked"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("denied"), Qt::CaseInsensitive))
        return Status::AccessDenied;
    return Status::Other;
}

QString Keyring::Reply::message() const
{
    switch (status) {
    case Status::Ok:
        return {};
    case Status::NotFound:
        return QStringLiteral("No se encontró el dato en el llavero del sistema.");
    case Status::NoService:
        return QStringLiteral("No hay un llavero del sistema disponible o no está configurado (Secret Service). "
                              "Sin él la billetera no se puede guardar ni leer: instala o inicia "
                              "gnome-keyring o KWallet y vuelve a abrir la aplicación.");
    case Status::AccessDenied:
        return QStringLiteral("El llavero del sistema está bloqueado o negó el acceso. "
                              "Desbloquéalo y vuelve a intentarlo.");
    case Status::Other:
        break;
    }
    // Only this case shows the library's own text; the other failures have fixed sentences.
    return QStringLiteral("Error del llavero del sistema: %1").arg(detail);
}

// Calls `done` exactly once on each path, and without testing it, so it must not be empty.
void Keyring::defaultCollectionLock(std::function<void(Lock)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Answers from the event loop even though the result is known already, so that a caller
        // never sees its completion run inside its own call.
        QTimer::singleShot(0, [done = std::move(done)] { done(Lock::Unknown); });
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // After 10 s without an answer the call ends as an error and so as Unknown. The watcher has no
    // parent, which is why the callback deletes it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *w;
                         if (reply.isError()) {
                             done(Lock::Unknown);
                             return;
                         }
                         const QVariant locked = reply.value().variant();
                         // toBool() would turn an invalid value into false, which would read as
                         // Unlocked. Anything but a real boolean is Unknown instead.
                         if (locked.typeId() != QMetaType::Bool) {
                             done(Lock::Unknown);
                             return;
                         }
                         done(locked.toBool() ? Lock::Locked : Lock::Unlocked);
                     });
}

void Keyring::read(const QString &key, Done done) const
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job *j) { finish(j, done, true); });
    job->start();
}

namespace {
// Built on first use, so it exists whenever a write or a test asks for it. The reference lets the
// setter replace the gate in place.
Keyring::WriteGate &writeGate()
{
    static Keyring::WriteGate gate;
    return gate;
}
} // namespace

// The gate stays in force for the whole process until another call replaces it; a test ends it by
// passing a null one.
void Keyring::setWriteGateForTesting(WriteGate gate) { writeGate() = std::move(gate); }

void Keyring::write(const QString &key, const QString &value, Done done) const
{
    // The gate is tested for null before it is called, since calling an empty std::function
    // throws. A refused write returns before any job is made, which leaves the stored value
    // untouched.
    if (const auto &gate = writeGate(); gate && gate(m_service, key)) {
        QTimer::singleShot(0, [done = std::move(done)] {
            Reply reply;
            reply.status = Status::Other;
            reply.detail = QStringLiteral("write refused by the test's gate");
            if (done)
                done(reply);
        });
        return;
    }
    auto *job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job *j) { finish(j, done, false); });
    job->start();
}

void Keyring::remove(const QString &key, Done done) const
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job *j) { finish(j, done, false); });
    job->start();
}

} // namespace zumbelo::store

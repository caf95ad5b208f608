#pragma once
// The OS keyring (Secret Service on Linux) through QtKeychain: asynchronous read, write and
// delete of a text under a key, inside one service name (the app's, from AppConfig).
//
// Completions run on the UI thread. They run even when the Keyring object that started
// them is gone (a write that is under way when a screen closes still finishes); callers
// guard their own state with a Lifetime token.
//
// The plain-text fallback of QtKeychain is never enabled: when no keyring service is
// reachable the operation fails with Status::NoService and nothing is written anywhere.
// Values never appear in error texts or on the console.

#include <QString>
#include <functional>

namespace zumbelo::store {

class Keyring {
public:
    enum class Status {
        Ok,
        NotFound,      // no entry under the key (on a locked collection reads also say so)
        NoService,     // no Secret Service on the session bus, or no session bus at all
        AccessDenied,  // locked collection or refused by the user
        Other,
    };

    struct Reply {
        Status status = Status::Ok;
        QString value;   // read only: the stored text when status is Ok
        QString detail;  // the keyring library's own error text, for diagnosis
        bool ok() const { return status == Status::Ok; }
        // A Spanish sentence for the player describing the failure (empty when ok).
        QString message() const;
    };
    using Done = std::function<void(const Reply &)>;

    // An empty service name means AppConfig::current().keyringService.
    explicit Keyring(QString service = {});
    const QString &service() const { return m_service; }

    void read(const QString &key, Done done) const;
    void write(const QString &key, const QString &value, Done done) const;
    void remove(const QString &key, Done done) const;

    // Whether the keyring's default collection, where new entries go, is locked. A read from
    // a locked collection says "not found" even when the entry is there, so an absence is
    // trusted only while this does not say Locked. Unknown: no Secret Service answered (a
    // different keyring backend, or none). The completion runs later on the UI thread.
    enum class Lock { Unlocked, Locked, Unknown };
    static void defaultCollectionLock(std::function<void(Lock)> done);

    // Maps a QtKeychain error code and text to a status (exposed for tests).
    static Status classify(int keychainError, const QString &errorText);

    // For tests (store/testing/refused_writes.h): a write this returns true for fails with
    // Status::Other and leaves the stored value as it was. Null: every write goes through.
    using WriteGate = std::function<bool(const QString &service, const QString &key)>;
    static void setWriteGateForTesting(WriteGate gate);

private:
    QString m_service;
};

} // namespace zumbelo::store

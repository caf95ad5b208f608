#pragma once
// Test support: refuse chosen keyring writes, to see what a flow does when the keyring fails
// at one exact step (the journal's record, the ledger after a payment, the hashes' archive).
//
//     store::testing::RefusedWrites refuse(service, QStringLiteral("paymentHashes"));
//     ... run the flow ...
//     QCOMPARE(refuse.refused(), 1);
//
// Only one may be alive at a time; its destruction lets every write through again.

#include "store/keyring.h"

#include <QString>
#include <memory>

namespace zumbelo::store::testing {

class RefusedWrites {
public:
    // Refuses the next `count` writes of `key` in keyring service `service` (a negative count:
    // every write of it while this object lives); later writes go through.
    RefusedWrites(QString service, QString key, int count = 1)
        : m_state(std::make_shared<State>(State{std::move(service), std::move(key), count, 0}))
    {
        Keyring::setWriteGateForTesting([state = m_state](const QString &service, const QString &key) {
            if (service != state->service || key != state->key || state->left == 0)
                return false;
            if (state->left > 0)
                --state->left;
            ++state->refused;
            return true;
        });
    }
    ~RefusedWrites() { Keyring::setWriteGateForTesting({}); }
    RefusedWrites(const RefusedWrites &) = delete;
    RefusedWrites &operator=(const RefusedWrites &) = delete;

    // How many writes were refused so far.
    int refused() const { return m_state->refused; }

private:
    struct State {
        QString service;
        QString key;
        int left;
        int refused;
    };
    std::shared_ptr<State> m_state;
};

} // namespace zumbelo::store::testing

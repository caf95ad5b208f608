#pragma once
// The check of one nest's stored payment hashes against the contract's hashesUsados, one
// hash after another, each with a short time limit; spent and malformed hashes are dropped,
// unreachable ones kept in their stored form.

#include "core/clock.h"
#include "core/lifetime.h"
#include "rpc/client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>

namespace zumbelo::game {

using namespace std::chrono_literals;

struct LedgerCheckSetup {
    QPointer<rpc::RpcClient> client;
    QByteArray abiJson;
    QString contractAddress;
    Clock *clock = nullptr;
    Lifetime::Token alive;
    Millis callLimit = 3s;   // per hashesUsados call
    Millis finalWait = 3s;   // after the last call
};

struct LedgerCheckOutcome {
    enum class Kind { Checked, Failed, Cancelled };
    Kind kind = Kind::Checked;
    QStringList kept;   // Checked: the hashes to keep, in their stored form and order
    QString error;      // Failed: why the check could not run (nothing to change)
};

class LedgerCheck : public QObject {
    Q_OBJECT
public:
    explicit LedgerCheck(LedgerCheckSetup setup, QObject *parent = nullptr);

    // Checks `stored` (non-empty). Never fails towards the caller.
    QCoro::Task<LedgerCheckOutcome> run(QStringList stored);

private:
    LedgerCheckSetup m_s;
};

} // namespace zumbelo::game

#pragma once
// The check of one nest's stored payment hashes against the contract, one hash after another,
// each call with a short time limit. It first makes sure the endpoint is on the expected chain
// (otherwise it changes nothing). A hash is dropped only when the contract's hashesUsados says
// spent AND its propietarioHash names this wallet; malformed texts are dropped without a call;
// every other hash (unspent, unknown, another payer's, no answer) is kept in its stored form.

#include "core/clock.h"
#include "core/lifetime.h"
#include "rpc/client.h"

#include <QCoro/QCoroTask>
#include <QList>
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
    quint64 expectedChainId = 56;   // the endpoint must be on this chain
    QString walletAddress;          // the payer a spent hash must have to be dropped
    Clock *clock = nullptr;
    Lifetime::Token alive;
    Millis callLimit = 3s;   // per call (the chain check, hashesUsados, propietarioHash)
    Millis finalWait = 3s;   // after the last call
};

// A stored text the check drops: "usado" (spent by this wallet) or "malformado".
struct LedgerDrop {
    QString hash;    // as stored
    QString razon;
    bool operator==(const LedgerDrop &o) const { return hash == o.hash && razon == o.razon; }
};

struct LedgerCheckOutcome {
    enum class Kind { Checked, Failed, Cancelled };
    Kind kind = Kind::Checked;
    QStringList kept;          // the hashes to keep, in their stored form and order (Failed: all)
    QList<LedgerDrop> dropped; // Checked: the others, in stored order (Failed: none)
    QString error;             // Failed: why the check could not run or the endpoint is not
                               // on the expected chain (nothing to change)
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

#pragma once
// The randomness (VRF) coordinator the game contract names against the one this app was built
// for. Whoever controls the coordinator picks the winners, so nothing is paid or entered while
// the contract names another one (a switch the contract's owner proposed and let take effect).

#include "rpc/contract.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace zumbelo::game {

struct CoordinatorCheck {
    enum class Kind {
        Same,        // the contract names the expected coordinator (or none is expected)
        Different,   // `message` for the player, naming the address the contract gives
        Unread,      // the read failed: `message` is its error text
        Cancelled,   // the guard went
    };
    Kind kind = Kind::Unread;
    QString message;
};

// The player's message when the contract names `actual` instead of `expected`.
QString coordinatorMismatchText(const QString &actual, const QString &expected);

// Reads the contract's s_vrfCoordinator() and compares it, in lower case, with `expected`
// ("0x" + 40 hex digits). An empty `expected` is not checked and asks nothing.
QCoro::Task<CoordinatorCheck> checkCoordinator(rpc::Contract &contract, QString expected, QObject *guard);

} // namespace zumbelo::game

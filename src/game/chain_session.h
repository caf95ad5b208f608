#pragma once
// The chain client a screen builds for its endpoint: the app's trust for that URL
// (rpc::clientOptionsFor: the sandbox's own authority for the sandbox endpoint alone, the
// system's for every other), the screen's clock and its time limit per request.

#include "core/clock.h"
#include "rpc/client.h"

#include <QObject>
#include <QString>
#include <chrono>

namespace zumbelo::game {

// A new client of `url`, owned by `parent`. The caller closes it when its screen closes.
rpc::RpcClient *makeChainClient(const QString &url, Clock *clock, std::chrono::milliseconds timeout,
                                QObject *parent);

} // namespace zumbelo::game

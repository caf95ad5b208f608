#include "game/chain_session.h"

#include "game/endpoint_health.h"
#include "rpc/app_client.h"

#include <QUrl>

namespace zumbelo::game {

rpc::RpcClient *makeChainClient(const QString &url, Clock *clock, std::chrono::milliseconds timeout,
                                QObject *parent)
{
    rpc::ClientOptions base;
    base.timeout = timeout;
    base.clock = clock;
    // Every screen's calls count towards the selected endpoint's health (other URLs are ignored).
    base.onOutcome = [url](const QString &errorText) { EndpointHealth::shared().recordOutcome(url, errorText); };
    return rpc::makeAppClient(QUrl(url), std::move(base), parent);
}

} // namespace zumbelo::game

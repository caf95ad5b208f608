#include "game/chain_session.h"

#include "rpc/app_client.h"

#include <QUrl>

namespace zumbelo::game {

rpc::RpcClient *makeChainClient(const QString &url, Clock *clock, std::chrono::milliseconds timeout,
                                QObject *parent)
{
    rpc::ClientOptions base;
    base.timeout = timeout;
    base.clock = clock;
    return rpc::makeAppClient(QUrl(url), std::move(base), parent);
}

} // namespace zumbelo::game

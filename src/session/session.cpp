/*
 * Splits one set of session options between the wallet and endpoint models, copying to each the
 * fields it takes, and hands out a process-wide instance on request.
 */
#include "session/session.h"

namespace zumbelo::session {

namespace {

WalletModel::Options walletOptions(const Session::Options &o)
{
    WalletModel::Options w;
    w.keyringService = o.keyringService;
    w.abiPath = o.abiPath;
    w.clock = o.clock;
    w.lockQuery = o.lockQuery;
    return w;
}

EndpointModel::Options endpointOptions(const Session::Options &o)
{
    EndpointModel::Options e;
    e.keyringService = o.keyringService;
    e.preferencesFile = o.preferencesFile;
    e.clock = o.clock;
    e.rpcTimeout = o.rpcTimeout;
    return e;
}

} // namespace

// m_opt is declared before the two models, so it is already filled when the helpers read it;
// moving it below them would break that. The models are children of this object, which deletes
// them.
Session::Session(Options options, QObject *parent)
    : QObject(parent),
      m_opt(std::move(options)),
      m_wallet(new WalletModel(walletOptions(m_opt), this)),
      m_endpoints(new EndpointModel(endpointOptions(m_opt), this))
{
}

Session &Session::shared(std::function<Clock *()> clock)
{
    // The initializer runs on the first call alone, so a `clock` passed by a later call is
    // ignored.
    static Session *session = [&] {
        Options o;
        o.clock = std::move(clock);
        return new Session(std::move(o));   // lives as long as the process
    }();
    return *session;
}

} // namespace zumbelo::session

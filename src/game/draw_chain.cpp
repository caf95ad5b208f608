#include "game/draw_chain.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "game/chain_session.h"
#include "rpc/contract.h"

#include <QPointer>

namespace zumbelo::game {

namespace {

class EndedSubscription final : public rpc::LogSubscription {
public:
    void cancel() override {}
    bool isActive() const override { return false; }
    QString filterId() const override { return {}; }
};

} // namespace

RpcDrawChain::RpcDrawChain(const QString &rpcUrl, const QByteArray &contractAbi, const QString &contractAddress,
                           Clock *clock, std::chrono::milliseconds timeout, QObject *parent)
    : DrawChain(parent), m_client(makeChainClient(rpcUrl, clock, timeout, this))
{
    // The contract handle: the interface from its description, bound to the parsed address.
    auto abi = chain::Abi::fromJson(contractAbi);
    auto address = chain::parseAddress(contractAddress.trimmed());
    if (!abi)
        m_contractError = abi.errorText();
    else if (!address)
        m_contractError = address.errorText();
    else
        m_contract = std::make_unique<rpc::Contract>(std::move(*abi), chain::toHex(*address), m_client);
}

RpcDrawChain::~RpcDrawChain() { close(); }

template <typename T>
void RpcDrawChain::failLater(std::function<void(Result<T>)> done, const QString &text)
{
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done), text] {
            if (!m_closed)
                done(makeError(text));
        },
        Qt::QueuedConnection);
}

void RpcDrawChain::jugadoresEnCanasta(int nido, int canasta, std::function<void(Result<chain::u256>)> done)
{
    if (m_closed)
        return;
    if (!m_contract) {
        failLater(std::move(done), m_contractError);
        return;
    }
    m_contract->callView(QStringLiteral("jugadoresEnCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(canasta)},
                         [done = std::move(done)](Result<QList<chain::AbiValue>> r) {
                             if (!r) {
                                 done(r.error());
                                 return;
                             }
                             if (r->isEmpty()) {
                                 done(chain::u256(0));
                                 return;
                             }
                             if (r->first().kind() != chain::AbiValue::Kind::Number) {
                                 done(makeError(QStringLiteral("Respuesta inesperada de jugadoresEnCanasta")));
                                 return;
                             }
                             done(r->first().toNumber());
                         });
}

void RpcDrawChain::eventLogs(const QString &event, quint64 from, std::optional<quint64> to,
                             std::function<void(Result<QList<rpc::Log>>)> done)
{
    if (m_closed)
        return;
    if (!m_contract) {
        failLater(std::move(done), m_contractError);
        return;
    }
    auto topic = m_contract->eventTopic(event);
    if (!topic) {
        failLater(std::move(done), topic.errorText());
        return;
    }
    rpc::LogFilter filter;
    filter.address = m_contract->address();
    filter.topics = {*topic};
    filter.fromBlock = from;
    filter.toBlock = to;
    m_client->getLogs(filter, std::move(done));
}

void RpcDrawChain::blockNumber(std::function<void(Result<quint64>)> done)
{
    if (m_closed)
        return;
    m_client->blockNumber(std::move(done));
}

std::shared_ptr<rpc::LogSubscription> RpcDrawChain::subscribe(const QString &event,
                                                              std::function<void(const rpc::Log &)> onLog)
{
    if (m_closed || !m_contract)
        return std::make_shared<EndedSubscription>();
    return m_contract->subscribeEvent(event, std::move(onLog));
}

void RpcDrawChain::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_contract.reset();
    m_client->close();
}

} // namespace zumbelo::game

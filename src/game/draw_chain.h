#pragma once
// The chain calls the incubator makes while it follows one basket's draw: the basket's player
// count, past logs of one event of the game contract over a block range, the head block, and a
// live subscription to new logs of one event. DrawTracker talks only to this interface;
// RpcDrawChain serves it over the screen's own JSON-RPC client and contract handle, and the
// tests give it a scripted fake.
//
// Completions run on the UI thread. After close() (or the object's destruction) none runs.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/result.h"
#include "rpc/client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::rpc {
class Contract;
}

namespace zumbelo::game {

class DrawChain : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DrawChain() override = default;

    // jugadoresEnCanasta(nido, canasta), result 0 (an empty result counts as 0).
    virtual void jugadoresEnCanasta(int nido, int canasta, std::function<void(Result<chain::u256>)> done) = 0;
    // eth_getLogs: logs of `event` emitted by the game contract from block `from` to `to`
    // (absent: up to the endpoint's latest block), in the node's order (oldest first).
    virtual void eventLogs(const QString &event, quint64 from, std::optional<quint64> to,
                           std::function<void(Result<QList<rpc::Log>>)> done) = 0;
    // eth_blockNumber.
    virtual void blockNumber(std::function<void(Result<quint64>)> done) = 0;
    // New logs of `event` from now on, until cancelled or close(). A subscription the endpoint
    // refuses simply ends (isActive() turns false).
    virtual std::shared_ptr<rpc::LogSubscription> subscribe(const QString &event,
                                                            std::function<void(const rpc::Log &)> onLog) = 0;
    // Cancels everything under way and every subscription; nothing calls back afterwards.
    virtual void close() = 0;
};

// The chain over a JSON-RPC client of `rpcUrl` built with the app's trust rules
// (game::makeChainClient), and the contract handle of `contractAbi` at `contractAddress`. An
// interface or address that cannot be read makes every call fail and every subscription end.
class RpcDrawChain final : public DrawChain {
    Q_OBJECT
public:
    RpcDrawChain(const QString &rpcUrl, const QByteArray &contractAbi, const QString &contractAddress, Clock *clock,
                 std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~RpcDrawChain() override;

    rpc::RpcClient *client() const { return m_client; }

    void jugadoresEnCanasta(int nido, int canasta, std::function<void(Result<chain::u256>)> done) override;
    void eventLogs(const QString &event, quint64 from, std::optional<quint64> to,
                   std::function<void(Result<QList<rpc::Log>>)> done) override;
    void blockNumber(std::function<void(Result<quint64>)> done) override;
    std::shared_ptr<rpc::LogSubscription> subscribe(const QString &event,
                                                    std::function<void(const rpc::Log &)> onLog) override;
    void close() override;

private:
    template <typename T>
    void failLater(std::function<void(Result<T>)> done, const QString &text);

    rpc::RpcClient *m_client;
    std::unique_ptr<rpc::Contract> m_contract;   // null: the interface or address is unreadable
    QString m_contractError;
    bool m_closed = false;
};

} // namespace zumbelo::game

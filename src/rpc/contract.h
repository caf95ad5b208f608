#pragma once
// A contract handle: interface description + address + the client that reaches it.

#include "chain/abi.h"
#include "core/lifetime.h"
#include "core/result.h"
#include "rpc/client.h"

#include <QPointer>

namespace zumbelo::rpc {

// Completions of a handle stop once the handle (with every copy of it) is destroyed or its
// client is closed.
class Contract {
public:
    Contract(chain::Abi abi, QString address, RpcClient *client);

    const chain::Abi &abi() const { return m_abi; }
    // "0x" + 40 lower-case hex digits.
    QString address() const { return m_address; }
    RpcClient *client() const { return m_client; }

    // A view or pure function through eth_call on the latest block; the decoded outputs.
    void callView(const QString &function, const QList<chain::AbiValue> &args,
                  std::function<void(Result<QList<chain::AbiValue>>)> done);
    // Selector and arguments of a call of `function`.
    Result<QByteArray> encode(const QString &function, const QList<chain::AbiValue> &args) const;
    // Topic 0 of `event`.
    Result<QString> eventTopic(const QString &event) const;
    // The values of `event` in declaration order, from a log's topics and data.
    Result<QList<chain::AbiValue>> decodeEvent(const QString &event, const Log &log) const;

    // New logs of `event` emitted by this contract. An unknown event or a missing client
    // gives an ended subscription and its error goes to onError.
    std::shared_ptr<LogSubscription> subscribeEvent(const QString &event, std::function<void(const Log &)> onLog,
                                                    std::function<void(const Error &)> onError = {});
    // Past logs of `event` emitted by this contract from `fromBlock` up to the latest block.
    void getEventLogs(const QString &event, std::optional<quint64> fromBlock,
                      std::function<void(Result<QList<Log>>)> done);

private:
    template <typename T>
    void failLater(std::function<void(Result<T>)> done, QString text);

    chain::Abi m_abi;
    QString m_address;
    QPointer<RpcClient> m_client;
    std::shared_ptr<Lifetime> m_life = std::make_shared<Lifetime>();
};

} // namespace zumbelo::rpc

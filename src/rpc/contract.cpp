/*
 * Turns named ABI functions and events into calls and log queries against one address, and decodes
 * what comes back. Each name is looked up in the handle's own ABI, the arguments or the topic are
 * encoded, and the RpcClient does the network part. Errors found before a request goes out travel
 * through failLater to a later turn of the event loop, so they never reach the callback inside the
 * call itself. The completions of callView and getEventLogs first check the token of m_life and
 * stay silent once it has expired.
 */
#include "rpc/contract.h"

#include "chain/hex.h"

#include <QCoreApplication>

namespace zumbelo::rpc {

namespace {

// What subscribeEvent gives when it cannot subscribe at all.
class EndedSubscription final : public LogSubscription {
public:
    void cancel() override {}
    bool isActive() const override { return false; }
    QString filterId() const override { return {}; }
};

} // namespace

Contract::Contract(chain::Abi abi, QString address, RpcClient *client)
    : m_abi(std::move(abi))
    , m_address(address.trimmed().toLower())
    , m_client(client)
{
}

template <typename T>
void Contract::failLater(std::function<void(Result<T>)> done, QString text)
{
    // Without a client the application object is the context, since a queued call needs a living
    // object to run on.
    QObject *context = m_client ? static_cast<QObject *>(m_client.data()) : QCoreApplication::instance();
    QMetaObject::invokeMethod(
        context,
        [alive = m_life->token(), client = m_client, hadClient = !m_client.isNull(), done = std::move(done),
         text = std::move(text)] {
            // hadClient separates two cases: a client missing from the start still gets its error
            // delivered, while one destroyed or closed since the call was queued silences it.
            if (!alive || (hadClient && (!client || client->isClosed())))
                return;
            done(Error{text});
        },
        Qt::QueuedConnection);
}

Result<QByteArray> Contract::encode(const QString &function, const QList<chain::AbiValue> &args) const
{
    const chain::AbiFunction *f = m_abi.function(function);
    if (!f)
        return Error{QStringLiteral("La función %1 no existe en el contrato").arg(function)};
    return chain::encodeCall(*f, args);
}

Result<QString> Contract::eventTopic(const QString &event) const
{
    const chain::AbiEvent *e = m_abi.event(event);
    if (!e)
        return Error{QStringLiteral("El evento %1 no existe en el contrato").arg(event)};
    return chain::toHex(chain::eventTopic(*e));
}

Result<QList<chain::AbiValue>> Contract::decodeEvent(const QString &event, const Log &log) const
{
    const chain::AbiEvent *e = m_abi.event(event);
    if (!e)
        return Error{QStringLiteral("El evento %1 no existe en el contrato").arg(event)};
    QList<QByteArray> topics;
    for (const QString &t : log.topics) {
        auto bytes = chain::fromHex(t);
        // One malformed topic fails the whole decode, so decodeLog never sees a partial list.
        if (!bytes)
            return bytes.error();
        topics << *bytes;
    }
    return chain::decodeLog(*e, topics, log.data);
}

void Contract::callView(const QString &function, const QList<chain::AbiValue> &args,
                        std::function<void(Result<QList<chain::AbiValue>>)> done)
{
    const chain::AbiFunction *f = m_abi.function(function);
    // The checks run in order: an unknown name or arguments that do not encode are reported even
    // when the client is missing too.
    if (!f) {
        failLater(std::move(done), QStringLiteral("La función %1 no existe en el contrato").arg(function));
        return;
    }
    auto data = chain::encodeCall(*f, args);
    if (!data) {
        failLater(std::move(done), data.errorText());
        return;
    }
    if (!m_client) {
        failLater(std::move(done), QStringLiteral("No hay cliente RPC"));
        return;
    }
    CallRequest req;
    req.to = m_address;
    req.data = *data;
    // The ABI is copied into the completion so it stays valid if this handle goes first.
    m_client->call(req, [alive = m_life->token(), fn = *f, done = std::move(done)](Result<QByteArray> r) {
        if (!alive)
            return;
        if (!r) {
            done(r.error());
            return;
        }
        done(chain::decodeOutputs(fn, *r));
    });
}

std::shared_ptr<LogSubscription> Contract::subscribeEvent(const QString &event, std::function<void(const Log &)> onLog,
                                                          std::function<void(const Error &)> onError)
{
    auto topic = eventTopic(event);
    if (!topic || !m_client) {
        // failLater<bool> is used for its Error alone: it never passes a value, so r.error() holds
        // and the bool means nothing.
        if (onError)
            failLater<bool>([onError](Result<bool> r) { onError(r.error()); },
                            topic ? QStringLiteral("No hay cliente RPC") : topic.errorText());
        // Never null, so callers can use cancel() or filterId() without a check.
        return std::make_shared<EndedSubscription>();
    }
    LogFilter filter;
    filter.address = m_address;
    filter.topics = {*topic};
    return m_client->subscribeLogs(filter, std::move(onLog), std::move(onError));
}

void Contract::getEventLogs(const QString &event, std::optional<quint64> fromBlock,
                            std::function<void(Result<QList<Log>>)> done)
{
    auto topic = eventTopic(event);
    if (!topic) {
        failLater(std::move(done), topic.errorText());
        return;
    }
    if (!m_client) {
        failLater(std::move(done), QStringLiteral("No hay cliente RPC"));
        return;
    }
    LogFilter filter;
    filter.address = m_address;
    filter.topics = {*topic};
    // Passed on as given, an empty optional included.
    filter.fromBlock = fromBlock;
    m_client->getLogs(filter, [alive = m_life->token(), done = std::move(done)](Result<QList<Log>> r) {
        if (alive)
            done(std::move(r));
    });
}

} // namespace zumbelo::rpc

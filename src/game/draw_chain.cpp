/*
 * Turns the round, entry, history and price reads into eth_call requests through one shared path,
 * llamar(), which pairs the encoded call with the decoder for its answer. Block times use a
 * separate JSON-RPC request with the same rules. A request that cannot be sent reports its error
 * later, from the event loop. m_closed is tested before sending and again on arrival, so closing
 * silences both new and pending calls.
 */
#include "game/draw_chain.h"

#include "chain/hex.h"
#include "game/chain_session.h"
#include "game/records_read.h"

#include <QJsonArray>
#include <QJsonObject>
#include <limits>

namespace zumbelo::game {

RpcDrawChain::RpcDrawChain(const QString &rpcUrl, const QString &contractAddress, Clock *clock,
                           std::chrono::milliseconds timeout, QObject *parent)
    : DrawChain(parent), m_client(makeChainClient(rpcUrl, clock, timeout, this))
{
    setContract(contractAddress);
}

// A borrowed client may be destroyed by its owner first; m_client is a QPointer, so later calls
// find it null and report an error.
RpcDrawChain::RpcDrawChain(rpc::RpcClient *client, const QString &contractAddress, QObject *parent)
    : DrawChain(parent), m_client(client), m_ownsClient(false)
{
    setContract(contractAddress);
}

// A bad address is not reported here: m_contract stays empty and the stored error goes to the
// callback of each later contract call.
void RpcDrawChain::setContract(const QString &contractAddress)
{
    if (const auto address = chain::parseAddress(contractAddress.trimmed()))
        m_contract = chain::toHex(*address).toLower();
    else
        m_contractError = address.errorText();
}

// Closing from the destructor also closes an owned client, so pending answers are not delivered to
// a half-destroyed object.
RpcDrawChain::~RpcDrawChain() { close(); }

template <typename T, typename Decode>
void RpcDrawChain::llamar(Result<QByteArray> data, std::function<void(Result<T>)> done, Decode decode)
{
    // After close() the callback is dropped without an error, so callers must not wait for a
    // completion.
    if (m_closed)
        return;
    if (m_contract.isEmpty() || !data || !m_client) {
        // The address error comes first, then the encoding error, then the absent client, so the
        // text names the earliest cause.
        const QString text = m_contract.isEmpty() ? m_contractError
                             : !data              ? data.errorText()
                                                  : QStringLiteral("Sin cliente RPC.");
        // Queued so that done does not run inside the caller's own call, before it has finished
        // setting up. With this as context, Qt discards the call if the object is destroyed first;
        // m_closed is read again because close() may come in between.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), text] {
                if (!m_closed)
                    done(makeError(text));
            },
            Qt::QueuedConnection);
        return;
    }
    const rpc::CallRequest req = records::callTo(m_contract, *data);
    // The answer can arrive after this object is gone, so the lambda holds a QPointer and tests it
    // before touching m_closed.
    m_client->call(req, [self = QPointer<RpcDrawChain>(this), done = std::move(done), decode](Result<QByteArray> r) {
        if (!self || self->m_closed)
            return;
        if (!r) {
            done(r.error());
            return;
        }
        done(decode(*r));
    });
}

void RpcDrawChain::resultadoRonda(int nido, int canasta, quint64 ronda,
                                  std::function<void(Result<records::ResultadoRonda>)> done)
{
    llamar<records::ResultadoRonda>(records::resultadoRondaCall(nido, canasta, ronda), std::move(done),
                                    [](const QByteArray &d) { return records::decodeResultadoRonda(d); });
}

void RpcDrawChain::entradasDe(const QString &wallet, quint64 desde, quint64 maximo,
                              std::function<void(Result<records::PaginaEntradas>)> done)
{
    // The page limits are captured by value because the answer arrives after this method returns.
    // The decoder needs them to check the item count against what was asked.
    llamar<records::PaginaEntradas>(records::entradasDeCall(wallet, desde, maximo), std::move(done),
                                    [desde, maximo](const QByteArray &d) {
                                        return records::decodeEntradasDe(d, desde, maximo);
                                    });
}

void RpcDrawChain::historialDe(const QString &wallet, quint64 desde, quint64 maximo,
                               std::function<void(Result<records::PaginaHistorial>)> done)
{
    llamar<records::PaginaHistorial>(records::historialDeCall(wallet, desde, maximo), std::move(done),
                                     [desde, maximo](const QByteArray &d) {
                                         return records::decodeHistorialDe(d, desde, maximo);
                                     });
}

void RpcDrawChain::precioNido(int nido, std::function<void(Result<chain::u256>)> done)
{
    llamar<chain::u256>(records::precioNidoCall(nido), std::move(done),
                        [](const QByteArray &d) { return records::decodeUint(d); });
}

void RpcDrawChain::blockTime(quint64 block, std::function<void(Result<qint64>)> done)
{
    // Does not go through llamar() because it calls no contract, so it works even when the
    // contract address was unreadable.
    if (m_closed)
        return;
    if (!m_client) {
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)] { if (!m_closed) done(makeError(QStringLiteral("Sin cliente RPC."))); },
            Qt::QueuedConnection);
        return;
    }
    // The block number goes out as hex without leading zeros, so 255 becomes "0xff". The false
    // argument asks for transaction hashes instead of full transactions, since just the timestamp
    // is used.
    m_client->request(QStringLiteral("eth_getBlockByNumber"),
                      QJsonArray{QStringLiteral("0x") + QString::number(block, 16), false},
                      [self = QPointer<RpcDrawChain>(this), done = std::move(done)](Result<QJsonValue> r) {
                          if (!self || self->m_closed)
                              return;
                          if (!r) {
                              done(r.error());
                              return;
                          }
                          const auto t = chain::parseQuantity(r->toObject().value(QStringLiteral("timestamp")).toString());
                          // The range is checked before narrowing: a timestamp of 2^63 or more
                          // would not fit qint64.
                          if (!t || *t > chain::u256(std::numeric_limits<qint64>::max())) {
                              done(makeError(QStringLiteral("Respuesta inesperada de eth_getBlockByNumber")));
                              return;
                          }
                          done(qint64(*t));
                      });
}

void RpcDrawChain::close()
{
    if (m_closed)
        return;
    // Set before the client is closed, so a callback that closing might trigger already finds this
    // object closed. It also makes a second close(), such as the destructor's, do nothing.
    m_closed = true;
    if (m_client && m_ownsClient)
        m_client->close();
}

} // namespace zumbelo::game

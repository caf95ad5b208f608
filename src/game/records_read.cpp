/*
 * Reads one page of a wallet's payments or entries from the contract. Both public readers encode
 * their call first and hand it to one shared coroutine, which sends it, waits and gives the answer
 * to a decoder holding the same window.
 */
#include "game/records_read.h"

#include "game/await.h"

namespace zumbelo::game::records {

namespace {

// eth_call of `data` (when it could be built) on `contract`, then `decode` of the answer.
template <typename T, typename Decode>
QCoro::Task<Result<T>> leer(QPointer<rpc::RpcClient> client, QString contract, Result<QByteArray> data,
                            QObject *guard, Decode decode)
{
    // Checked ahead of the client, so a bad wallet gives its own error even when no client is
    // left.
    if (!data)
        co_return data.error();
    // A null guard skips this test: callback() then ends the wait as cancelled without running the
    // lambda, which would dereference a null client.
    if (guard && !client)
        co_return makeError(QStringLiteral("Sin cliente RPC."));
    const rpc::CallRequest req = callTo(contract, *data);
    const auto answer = co_await callback<Result<QByteArray>>(guard, [&](auto done) { client->call(req, done); });
    if (!answer)
        co_return answer.error();
    co_return decode(*answer);
}

} // namespace

rpc::CallRequest callTo(const QString &contract, const QByteArray &data)
{
    rpc::CallRequest req;
    req.to = contract;
    req.data = data;
    return req;
}

QCoro::Task<Result<PaginaPagos>> leerPagosDe(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                             quint64 desde, quint64 maximo, QObject *guard)
{
    // Not a coroutine itself, so its parameters are gone once the task is returned; the decoder
    // therefore copies `desde` and `maximo`.
    return leer<PaginaPagos>(client, contract, pagosDeCall(wallet, desde, maximo), guard,
                             [desde, maximo](const QByteArray &d) { return decodePagosDe(d, desde, maximo); });
}

QCoro::Task<Result<PaginaEntradas>> leerEntradasDe(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                                   quint64 desde, quint64 maximo, QObject *guard)
{
    return leer<PaginaEntradas>(client, contract, entradasDeCall(wallet, desde, maximo), guard,
                                [desde, maximo](const QByteArray &d) { return decodeEntradasDe(d, desde, maximo); });
}

} // namespace zumbelo::game::records

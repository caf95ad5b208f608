#pragma once
// One read of the game contract's player records: the call data of contract_records, an
// eth_call on the latest block through the RPC client, and the answer decoded against the call.
//
//   const auto page = co_await records::leerPagosDe(client, contract, wallet, 0, records::kMaximoPagina, this);
//   if (!alive) co_return ...;
//
// The wait resumes with "Operación cancelada" when `guard` is destroyed first, and at once when
// it is already gone (null), as game::callback does: pass the client itself as the guard when
// nothing else owns the wait, since a closed client never calls back. With a live guard and no
// client, the read fails with "Sin cliente RPC." and asks nothing. Every read is one request.

#include "core/result.h"
#include "game/contract_records.h"
#include "rpc/client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace zumbelo::game::records {

// The eth_call request of `data` on the contract at `contract`.
rpc::CallRequest callTo(const QString &contract, const QByteArray &data);

// pagosDe(wallet, desde, maximo) and entradasDe(wallet, desde, maximo), decoded and checked
// against the call. A wallet that is not an address fails before anything is asked.
QCoro::Task<Result<PaginaPagos>> leerPagosDe(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                             quint64 desde, quint64 maximo, QObject *guard);
QCoro::Task<Result<PaginaEntradas>> leerEntradasDe(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                                   quint64 desde, quint64 maximo, QObject *guard);

} // namespace zumbelo::game::records

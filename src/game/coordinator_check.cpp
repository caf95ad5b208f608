/*
 * Awaits one view call on the contract and sorts the outcome into a CoordinatorCheck, returning
 * early at the first thing that decides it. Failures come back as a kind and a message for the
 * caller to act on; nothing is retried here.
 */
#include "game/coordinator_check.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "game/await.h"

#include <QPointer>

namespace zumbelo::game {

QString coordinatorMismatchText(const QString &actual, const QString &expected)
{
    return QStringLiteral("⚠️ El contrato del juego usa un coordinador de aleatoriedad (VRF) distinto del de esta "
                          "aplicación: %1 (se esperaba %2). Quien controla el coordinador podría elegir al ganador: "
                          "no se pagó ni se envió nada.")
        .arg(actual, expected);
}

QCoro::Task<CoordinatorCheck> checkCoordinator(rpc::Contract &contract, QString expected, QObject *guard)
{
    CoordinatorCheck out;
    expected = expected.trimmed().toLower();
    if (expected.isEmpty()) {
        out.kind = CoordinatorCheck::Kind::Same;
        co_return out;
    }
    // Goes null if the guard is destroyed while the coroutine is suspended. A guard that is null
    // from the start also ends as Cancelled.
    QPointer<QObject> g(guard);
    const auto read = co_await callback<Result<QList<chain::AbiValue>>>(guard, [&](auto done) {
        contract.callView(QStringLiteral("s_vrfCoordinator"), {}, done);
    });
    if (!g) {
        out.kind = CoordinatorCheck::Kind::Cancelled;
        co_return out;
    }
    if (!read) {
        // The kind stays at its default, Unread, here and in the next branch, so a failed read
        // cannot pass for a match.
        out.message = read.errorText();
        co_return out;
    }
    if (read->isEmpty() || read->first().kind() != chain::AbiValue::Kind::Address) {
        out.message = QStringLiteral("s_vrfCoordinator: respuesta sin dirección");
        co_return out;
    }
    const QString actual = chain::toHex(read->first().toBytes()).toLower();
    if (actual == expected) {
        out.kind = CoordinatorCheck::Kind::Same;
        co_return out;
    }
    out.kind = CoordinatorCheck::Kind::Different;
    out.message = coordinatorMismatchText(actual, expected);
    co_return out;
}

} // namespace zumbelo::game

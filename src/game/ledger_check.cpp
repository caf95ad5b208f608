#include "game/ledger_check.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "game/await.h"
#include "rpc/contract.h"
#include "screens/nido/nido_logic.h"

namespace zumbelo::game {

using chain::AbiValue;

LedgerCheck::LedgerCheck(LedgerCheckSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    if (!m_s.clock)
        m_s.clock = &Clock::system();
}

QCoro::Task<LedgerCheckOutcome> LedgerCheck::run(QStringList stored)
{
    const Lifetime::Token alive = m_s.alive;
    LedgerCheckOutcome out;
    auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi || !abi->function(u"hashesUsados")) {
        out.kind = LedgerCheckOutcome::Kind::Failed;
        out.error = abi ? QStringLiteral("la interfaz del contrato no tiene hashesUsados") : abi.errorText();
        co_return out;
    }
    if (!m_s.client) {
        out.kind = LedgerCheckOutcome::Kind::Failed;
        out.error = QStringLiteral("sin cliente RPC");
        co_return out;
    }
    QPointer<rpc::RpcClient> client = m_s.client;
    rpc::Contract contract(std::move(*abi), m_s.contractAddress, client);

    for (const QString &entry : stored) {
        if (!nido::isHashPago(entry))
            continue;   // malformed: dropped without asking
        const auto bytes = chain::hexToBytes(entry.trimmed());
        if (!bytes)
            continue;
        std::shared_ptr<Timer> limit;
        const auto spent = co_await CallbackAwaitable<Result<QList<AbiValue>>>(
            this,
            [&](auto done) {
                limit = m_s.clock->singleShot(m_s.callLimit, this, [done] {
                    done(makeError(QStringLiteral("TimeoutException: hashesUsados sin respuesta")));
                });
                contract.callView(QStringLiteral("hashesUsados"), {AbiValue::fixedBytes(*bytes)}, done);
            },
            Result<QList<AbiValue>>(makeError(QStringLiteral("Operación cancelada"))));
        if (!alive) {
            out.kind = LedgerCheckOutcome::Kind::Cancelled;
            co_return out;
        }
        if (limit)
            limit->cancel();
        if (spent && !spent->isEmpty() && spent->first().toBool())
            continue;   // spent
        out.kept.append(entry);   // unspent, or not known: kept as stored
    }

    if (!co_await sleep(*m_s.clock, m_s.finalWait, this) || !alive)
        out.kind = LedgerCheckOutcome::Kind::Cancelled;
    co_return out;
}

} // namespace zumbelo::game

/*
 * Sorts a stored list of payment hashes into entries to keep and entries to drop, asking the
 * contract about one hash at a time. Missing setup or a failed chain check ends the run as Failed
 * with the whole list kept; once the loop starts, a failed call only leaves its own entry kept.
 * The run reads its lifetime token after each wait, before it touches members again, and ends as
 * Cancelled when the token has gone.
 */
#include "game/ledger_check.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "game/await.h"
#include "rpc/contract.h"
#include "game/hash_ledger.h"
#include "game/nido_logic.h"

#include <algorithm>
#include <optional>

namespace zumbelo::game {

using chain::AbiValue;

namespace {
const QString kRazonUsado = QStringLiteral("usado");
const QString kRazonMalformado = QStringLiteral("malformado");
} // namespace

LedgerCheck::LedgerCheck(LedgerCheckSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    // The timers and the final wait dereference the clock unchecked, so a null one is replaced
    // here.
    if (!m_s.clock)
        m_s.clock = &Clock::system();
}

QCoro::Task<LedgerCheckOutcome> LedgerCheck::run(QStringList stored)
{
    // A local copy, still readable after a wait during which this object, and m_s with it, may
    // have been destroyed.
    const Lifetime::Token alive = m_s.alive;
    LedgerCheckOutcome out;
    const auto fail = [&out, &stored](const QString &why) {
        out.kind = LedgerCheckOutcome::Kind::Failed;
        out.error = why;
        out.kept = stored;   // nothing goes
        out.dropped.clear();
        return out;
    };
    auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi)
        co_return fail(abi.errorText());
    // Dropping a spent hash takes both answers, so an interface lacking either one fails before
    // any request.
    if (!abi->function(u"hashesUsados") || !abi->function(u"propietarioHash"))
        co_return fail(QStringLiteral("la interfaz del contrato no tiene hashesUsados o propietarioHash"));
    if (!m_s.client)
        co_return fail(QStringLiteral("sin cliente RPC"));
    const auto wallet = nido::readAddress(m_s.walletAddress.trimmed());
    if (!wallet)
        co_return fail(QStringLiteral("sin dirección de billetera"));
    QPointer<rpc::RpcClient> client = m_s.client;
    rpc::Contract contract(std::move(*abi), m_s.contractAddress, client);

    // One call with the time limit; a late answer is ignored.
    const auto view = [&](const QString &function, const QByteArray &hash) {
        // The name and hash are copied so that the callback does not lean on references held by
        // view, which has returned by the time the result is awaited.
        return CallbackAwaitable<Result<QList<AbiValue>>>(
            this,
            [&, function, hash](auto done) {
                auto limit = m_s.clock->singleShot(m_s.callLimit, this, [done, function] {
                    done(makeError(QStringLiteral("TimeoutException: %1 sin respuesta").arg(function)));
                });
                contract.callView(function, {AbiValue::fixedBytes(hash)}, [limit, done](auto r) {
                    limit->cancel();
                    done(std::move(r));
                });
            },
            Result<QList<AbiValue>>(makeError(QStringLiteral("Operación cancelada"))));
    };

    // The answers below mean something only on the expected chain: without that, nothing goes.
    const bool anyWellFormed = std::any_of(stored.cbegin(), stored.cend(), [](const QString &e) {
        return game::isHashPago(e);
    });
    // A list with no well-formed hash skips the chain question, as its entries are dropped without
    // asking the contract.
    if (anyWellFormed) {
        const auto chain = co_await CallbackAwaitable<Result<void>>(
            this,
            [&](auto done) {
                auto limit = m_s.clock->singleShot(m_s.callLimit, this, [done] {
                    done(makeError(QStringLiteral("TimeoutException: eth_chainId sin respuesta")));
                });
                client->requireChain(m_s.expectedChainId, [limit, done](Result<void> r) {
                    limit->cancel();
                    done(std::move(r));
                });
            },
            Result<void>(makeError(QStringLiteral("Operación cancelada"))));
        // Tested before the result: a cancelled wait also yields an error, which would otherwise
        // be reported as Failed.
        if (!alive) {
            out.kind = LedgerCheckOutcome::Kind::Cancelled;
            co_return out;
        }
        if (!chain)
            co_return fail(chain.errorText());
    }

    for (const QString &entry : stored) {
        std::optional<QByteArray> bytes;
        if (game::isHashPago(entry)) {
            if (auto b = chain::hexToBytes(entry.trimmed()))
                bytes = *b;
        }
        // Also reached when an entry passes isHashPago but its hex does not convert.
        if (!bytes) {
            out.dropped.append({entry, kRazonMalformado});   // not a payment hash: no call
            continue;
        }
        const auto spent = co_await view(QStringLiteral("hashesUsados"), *bytes);
        if (!alive) {
            out.kind = LedgerCheckOutcome::Kind::Cancelled;
            co_return out;
        }
        // The order matters: first() is reached only on a successful, non-empty answer. A timeout
        // lands here too, so the entry stays.
        if (!spent || spent->isEmpty() || !spent->first().toBool()) {
            out.kept.append(entry);   // unspent, or not known: kept as stored
            continue;
        }
        // Spent, says the endpoint: dropped only when the contract names this wallet as payer.
        const auto owner = co_await view(QStringLiteral("propietarioHash"), *bytes);
        if (!alive) {
            out.kind = LedgerCheckOutcome::Kind::Cancelled;
            co_return out;
        }
        // A failed call, an empty answer, a value that is not an address or another payer all make
        // this false, and the entry is kept.
        const bool ours = owner && !owner->isEmpty() && owner->first().kind() == AbiValue::Kind::Address
                          && chain::toHex(owner->first().toBytes()).toLower() == *wallet;
        if (ours)
            out.dropped.append({entry, kRazonUsado});
        else
            out.kept.append(entry);
    }

    // Cancelling here leaves both lists filled, so the kind has to be read before them.
    if (!co_await sleep(*m_s.clock, m_s.finalWait, this) || !alive)
        out.kind = LedgerCheckOutcome::Kind::Cancelled;
    co_return out;
}

} // namespace zumbelo::game

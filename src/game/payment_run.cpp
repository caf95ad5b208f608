#include "game/payment_run.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/payment_hash.h"
#include "chain/transaction.h"
#include "game/await.h"
#include "rpc/classify.h"
#include "wallet/keys.h"

namespace zumbelo::game {

using chain::AbiValue;
using chain::u256;

namespace {

const QString kHashGenerado = QStringLiteral("HashGenerado");

struct HashShot {
    std::optional<QString> value;
    std::function<void(std::optional<QString>)> waiter;
    void complete(const QString &hash)
    {
        if (value)
            return;   // the first matching log wins
        value = hash;
        if (auto w = std::move(waiter)) {
            waiter = nullptr;
            w(value);
        }
    }
};

PaymentOutcome failed(const QString &text, bool sendingStage)
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Failed;
    o.error = text;
    o.rule = rpc::classifyPaymentFailure(text, sendingStage);
    o.message = paymentRuleMessage(o.rule);
    return o;
}

PaymentOutcome unclassified(const QString &text)
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Failed;
    o.error = text;
    o.message = text;
    return o;
}

PaymentOutcome cancelled()
{
    PaymentOutcome o;
    o.kind = PaymentOutcome::Kind::Cancelled;
    return o;
}

// The first value of a view's result as a number.
Result<u256> firstNumber(const Result<QList<AbiValue>> &r, const QString &what)
{
    if (!r)
        return r.error();
    if (r->isEmpty() || r->first().kind() != AbiValue::Kind::Number)
        return makeError(QStringLiteral("Respuesta inesperada de %1").arg(what));
    return r->first().toNumber();
}

} // namespace

QString paymentRuleMessage(int rule)
{
    switch (rule) {
    case 2:
        return QStringLiteral("⛽ BNB insuficiente para completar la transacción. Necesitas cubrir el pago de entrada y el gas.");
    case 3:
        return QStringLiteral("⚠️ No se pudo consultar la blockchain. El RPC seleccionado rechazó la consulta por exceder su "
                              "límite. Cambia de RPC e inténtalo nuevamente.");
    case 4:
        return QStringLiteral("⚠️ Verifica que hayas colocado el RPC de forma correcta.");
    case 5:
        return QStringLiteral("La transacción fue enviada, pero todavía no pudo confirmarse en la aplicación.\n\n⚠️ No "
                              "vuelvas a pagar por ahora. Espera unos momentos y revisa nuevamente.");
    default:   // 1 and 6
        return QStringLiteral("⚠️ No se pudo completar el pago. Verifica que tengas suficiente BNB para cubrir el monto de "
                              "entrada y el gas de la transacción. Si tienes fondos suficientes, intenta nuevamente o "
                              "cambia de RPC.");
    }
}

u256 paymentGasLimit(const u256 &estimate) { return estimate * 11 / 10; }

PaymentRun::PaymentRun(PaymentSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    if (!m_s.clock)
        m_s.clock = &Clock::system();
}

PaymentRun::~PaymentRun()
{
    if (m_sub)
        m_sub->cancel();
}

std::optional<QString> PaymentRun::matchHashGenerado(const rpc::Contract &contract, const rpc::Log &log,
                                                     const QString &publicAddress, int nido)
{
    const auto values = contract.decodeEvent(kHashGenerado, log);
    if (!values || values->size() < 3)
        return std::nullopt;
    const AbiValue &payer = values->at(0), &nest = values->at(1), &hash = values->at(2);
    if (payer.kind() != AbiValue::Kind::Address || nest.kind() != AbiValue::Kind::Number
        || hash.kind() != AbiValue::Kind::FixedBytes || hash.toBytes().size() != 32)
        return std::nullopt;
    if (chain::toHex(payer.toBytes()).toLower() != publicAddress.toLower() || nest.toNumber() != u256(nido))
        return std::nullopt;
    return chain::toHex(hash.toBytes()).toLower();
}

QCoro::Task<PaymentOutcome> PaymentRun::run(int nido)
{
    const Lifetime::Token alive = m_s.alive;
    auto outcome = co_await pay(nido);
    // The subscription ends with the run, whichever way it ended (a closed screen has closed
    // the client, which ends it too).
    if (alive && m_sub) {
        m_sub->cancel();
        m_sub.reset();
    }
    co_return outcome;
}

QCoro::Task<PaymentOutcome> PaymentRun::pay(int nido)
{
    const Lifetime::Token alive = m_s.alive;
    QPointer<rpc::RpcClient> client = m_s.client;
    const QString address = m_s.publicAddress.toLower();

    // 1. The wallet: its address and its key (read from the keyring, never handed around).
    if (address.isEmpty())
        co_return unclassified(QStringLiteral("Billetera no inicializada"));
    const auto keyReply = co_await readKey(m_s.keyring, QStringLiteral("privateKey"));
    if (!alive)
        co_return cancelled();
    if (keyReply.status == store::Keyring::Status::NotFound || (keyReply.ok() && keyReply.value.isEmpty()))
        co_return unclassified(QStringLiteral("Billetera no inicializada"));
    if (!keyReply.ok())
        co_return unclassified(keyReply.message());
    auto key = wallet::PrivateKey::fromHex(keyReply.value);

    if (!client)
        co_return failed(QStringLiteral("Sin cliente RPC"), false);
    auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi)
        co_return failed(abi.errorText(), false);
    rpc::Contract contract(std::move(*abi), m_s.contractAddress, client);

    // 2. The price, as the contract has it now.
    const auto price = firstNumber(co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract.callView(QStringLiteral("precioNido"), {AbiValue::number(nido)}, done);
    }), QStringLiteral("precioNido"));
    if (!alive)
        co_return cancelled();
    if (!price)
        co_return failed(price.errorText(), false);
    if (m_s.confirmedPrice && *m_s.confirmedPrice != *price) {
        PaymentOutcome o;
        o.kind = PaymentOutcome::Kind::PriceChanged;
        o.price = *price;
        co_return o;
    }

    // 3. The balance covers the price (the gas is not part of this test).
    const auto balance = co_await callback<Result<u256>>(client, [&](auto done) { client->getBalance(address, done); });
    if (!alive)
        co_return cancelled();
    if (!balance)
        co_return failed(balance.errorText(), false);
    if (*balance < *price)
        co_return failed(QStringLiteral("Saldo menor que el precio del nido"), false);

    // 4. The wallet's nonce in the contract.
    const auto addressBytes = chain::parseAddress(address);
    if (!addressBytes)
        co_return failed(addressBytes.errorText(), false);
    const auto nonce = firstNumber(co_await callback<Result<QList<AbiValue>>>(client, [&](auto done) {
        contract.callView(QStringLiteral("obtenerNonce"), {AbiValue::address(*addressBytes)}, done);
    }), QStringLiteral("obtenerNonce"));
    if (!alive)
        co_return cancelled();
    if (!nonce)
        co_return failed(nonce.errorText(), false);

    // 5. A fresh request hash.
    const auto request = chain::hexToBytes(chain::generarHashPagoSeguro(address, u256(nido), *price, *nonce));
    if (!request)
        co_return failed(request.errorText(), false);

    // 6-7. The HashGenerado subscription; each log goes to the matcher.
    if (auto topic = contract.eventTopic(kHashGenerado); !topic)
        co_return failed(topic.errorText(), false);
    auto shot = std::make_shared<HashShot>();
    {
        auto matcherContract = std::make_shared<rpc::Contract>(contract);
        m_sub = contract.subscribeEvent(kHashGenerado, [shot, matcherContract, address, nido](const rpc::Log &log) {
            if (auto hash = matchHashGenerado(*matcherContract, log, address, nido))
                shot->complete(*hash);
        });
    }

    // 8.
    if (!co_await sleep(*m_s.clock, m_s.settle, this) || !alive)
        co_return cancelled();

    // 9. The sending stage.
    if (!key)
        co_return failed(key.errorText(), true);
    const auto gasPrice = co_await callback<Result<u256>>(client, [&](auto done) { client->gasPrice(done); });
    if (!alive)
        co_return cancelled();
    if (!gasPrice)
        co_return failed(gasPrice.errorText(), true);
    const auto data = contract.encode(QStringLiteral("pagarEntrada"),
                                      {AbiValue::number(nido), AbiValue::fixedBytes(*request), AbiValue::number(*nonce)});
    if (!data)
        co_return failed(data.errorText(), true);
    rpc::CallRequest estimateReq;
    estimateReq.from = key->address();
    estimateReq.to = m_s.contractAddress;
    estimateReq.data = *data;
    estimateReq.value = *price;
    const auto estimate =
        co_await callback<Result<u256>>(client, [&](auto done) { client->estimateGas(estimateReq, done); });
    if (!alive)
        co_return cancelled();
    if (!estimate)
        co_return failed(estimate.errorText(), true);
    const auto to = chain::parseAddress(m_s.contractAddress);
    if (!to)
        co_return failed(to.errorText(), true);
    chain::LegacyTransaction tx;
    tx.gasPrice = *gasPrice;
    tx.gasLimit = paymentGasLimit(*estimate);
    tx.to = *to;
    tx.value = *price;
    tx.data = *data;
    const auto sent = co_await callback<Result<QString>>(client, [&](auto done) {
        client->sendTransaction(tx, *key, m_s.chainId, done);
    });
    if (!alive)
        co_return cancelled();
    if (!sent)
        co_return failed(sent.errorText(), true);
    const QString txHash = *sent;

    // 10. The payment hash from the event, at most hashWait after the sending returned.
    std::shared_ptr<Timer> hashTimer;
    std::optional<QString> hash = co_await CallbackAwaitable<std::optional<QString>>(
        this,
        [&](auto done) {
            if (shot->value)
                return done(shot->value);
            shot->waiter = done;
            hashTimer = m_s.clock->singleShot(m_s.hashWait, this, [done] { done(std::nullopt); });
        },
        std::nullopt);
    if (!alive)
        co_return cancelled();
    if (hashTimer)
        hashTimer->cancel();
    shot->waiter = nullptr;

    // 11-12.
    if (m_sub) {
        m_sub->cancel();
        m_sub.reset();
    }
    if (!co_await sleep(*m_s.clock, m_s.afterUnsubscribe, this) || !alive)
        co_return cancelled();

    // 13. The receipt, polled until it reports the outcome or the wait gives up.
    std::optional<rpc::Receipt> receipt;
    const qint64 deadline = m_s.clock->nowMs() + m_s.receiptLimit.count();
    for (;;) {
        const auto r = co_await callback<Result<std::optional<rpc::Receipt>>>(client, [&](auto done) {
            client->getTransactionReceipt(txHash, done);
        });
        if (!alive)
            co_return cancelled();
        if (r && *r && (*r)->status) {
            if (!*(*r)->status) {
                auto o = failed(QStringLiteral("Transacción revertida"), false);
                o.transactionHash = txHash;
                co_return o;
            }
            receipt = **r;
            break;
        }
        if (m_s.clock->nowMs() + m_s.receiptPoll.count() > deadline)
            break;
        if (!co_await sleep(*m_s.clock, m_s.receiptPoll, this) || !alive)
            co_return cancelled();
    }

    // No event during the wait: the receipt's own logs carry the HashGenerado of this payment.
    if (!hash && receipt) {
        const auto logs = rpc::readLogs(receipt->raw.value(QStringLiteral("logs")));
        if (logs) {
            for (const rpc::Log &log : *logs) {
                if (log.address.toLower() != m_s.contractAddress)
                    continue;
                if ((hash = matchHashGenerado(contract, log, address, nido)))
                    break;
            }
        }
    }
    if (!hash) {
        auto o = failed(QStringLiteral("TimeoutException: no llegó el Hash del pago"), false);
        o.transactionHash = txHash;
        co_return o;
    }

    // 14. Into the ledger. A hash from a log whose receipt did not come is stored as well: logs
    // exist only in mined blocks, and the ledger check drops it should the contract disagree.
    auto ledger = m_s.ledger;
    const auto stored = co_await ledger->append(nido, *hash);
    if (!alive)
        co_return cancelled();
    if (!stored) {
        auto o = failed(stored.errorText(), false);
        o.transactionHash = txHash;
        co_return o;
    }
    PaymentOutcome o;
    o.kind = receipt ? PaymentOutcome::Kind::Paid : PaymentOutcome::Kind::PaidUnconfirmed;
    o.hash = *hash;
    o.price = *price;
    o.transactionHash = txHash;
    co_return o;
}

} // namespace zumbelo::game

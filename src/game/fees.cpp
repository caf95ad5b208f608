/*
 * Sets the highest gas price and gas limit a transaction may use and works out its maximum fee.
 * FeePolicy::forChain starts from built-in ceilings and lets a stored setting replace the price
 * one; without a setting, chainFeePolicy can derive that ceiling from what the chain recently
 * charged, read over RPC and cached per client. checkedFee then holds a gas limit and price
 * against the policy and multiplies them. A policy with fromChain set needs chainFeePolicy first,
 * or the built-in price ceiling applies.
 */
#include "game/fees.h"

#include "chain/amount.h"
#include "chain/hex.h"
#include "core/config.h"
#include "game/await.h"
#include "rpc/client.h"
#include "store/preferences.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace zumbelo::game {

using chain::u256;

namespace {
const u256 kGwei = 1000000000;
}

u256 FeePolicy::builtInMaxGasPriceWei(quint64 chainId)
{
    // BNB Smart Chain: twenty times the 0.1 gwei it charges (see forChain()).
    if (AppConfig::feesLikeBnbChain(chainId))   // and the sandbox, which stands in for it
        return 2 * kGwei;
    return 100 * kGwei;
}

QString FeePolicy::settingKey(quint64 chainId) { return QStringLiteral("precioGasMaximoGwei/%1").arg(chainId); }

u256 FeePolicy::maxGas(FeeFlow flow) const
{
    switch (flow) {
    case FeeFlow::Payment: return maxPaymentGas;
    case FeeFlow::Entry: return maxEntryGas;
    case FeeFlow::Withdrawal: return kMaxWithdrawalGas;
    case FeeFlow::HashRefund: return kMaxHashRefundGas;
    case FeeFlow::BasketRefund: return kMaxBasketRefundGas;
    }
    return maxEntryGas;
}

FeePolicy FeePolicy::builtIn(quint64 chainId)
{
    FeePolicy p{builtInMaxGasPriceWei(chainId), kMaxPaymentGas, kMaxEntryGas};
    // Marks the price ceiling as provisional: chainFeePolicy replaces it while this is set.
    p.fromChain = AppConfig::feesLikeBnbChain(chainId);
    return p;
}

// Text that is not a whole number from 1 to kMaxSettingGwei leaves the built-in policy as it was,
// so "1.5" or "0" has no effect.
FeePolicy FeePolicy::forChain(quint64 chainId, const QString &preferencesFile)
{
    FeePolicy p = builtIn(chainId);
    store::Preferences prefs(preferencesFile);
    if (const auto text = prefs.text(settingKey(chainId))) {
        bool ok = false;
        const quint64 gwei = text->trimmed().toULongLong(&ok);
        if (ok && gwei >= 1 && gwei <= kMaxSettingGwei) {
            // Compared before the ceiling is overwritten, as it needs the built-in value. With 2
            // gwei built in, a setting of 5 gives 5000000000 wei and true; a setting of 2 gives
            // false.
            p.aboveBuiltIn = u256(gwei) * kGwei > p.maxGasPriceWei;
            p.maxGasPriceWei = u256(gwei) * kGwei;
            p.fromChain = false;
        }
    }
    return p;
}

// The ceiling is the charge times kChargeMultiplier, kept between floor and cap. An unknown charge
// gives the cap, the most permissive result, not the floor.
u256 chainCeiling(const std::optional<u256> &charged)
{
    if (!charged)
        return kChainCeilingCapWei;
    // Past the cap already: no multiplication that could overflow.
    if (*charged >= kChainCeilingCapWei)
        return kChainCeilingCapWei;
    const u256 c = *charged * kChargeMultiplier;
    return std::clamp(c, kChainCeilingFloorWei, kChainCeilingCapWei);
}

namespace {

std::optional<u256> quantityOf(const QJsonValue &v)
{
    if (!v.isString())
        return std::nullopt;
    const auto q = chain::parseQuantity(v.toString());
    if (!q)
        return std::nullopt;
    return *q;
}

// The lower middle of the values (sorted here): for an even count, the lower of the two.
std::optional<u256> median(QList<u256> values)
{
    // Needed before the index below, which would be 0 even for an empty list. For 1, 3, 5, 9 the
    // index is 3 / 2 = 1, which picks 3.
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    return values.at((values.size() - 1) / 2);
}

} // namespace

// Adds base fee and tip for each block that used gas and takes the median. One such block with a
// missing or unreadable value voids the whole answer. Base 0x0 with tip 0x5f5e100 counts as
// 100000000 wei.
std::optional<u256> chargeFromFeeHistory(const QJsonValue &answer)
{
    const QJsonObject o = answer.toObject();
    const QJsonArray base = o.value(QLatin1String("baseFeePerGas")).toArray();
    const QJsonArray used = o.value(QLatin1String("gasUsedRatio")).toArray();
    const QJsonArray reward = o.value(QLatin1String("reward")).toArray();
    QList<u256> charges;
    // Runs over gasUsedRatio because baseFeePerGas carries one extra entry, for the block after
    // the range.
    for (qsizetype i = 0; i < used.size(); ++i) {
        // An empty block charged nothing: its zero reward is no price.
        if (!used.at(i).isDouble() || used.at(i).toDouble() <= 0)
            continue;
        if (i >= reward.size() || i >= base.size())
            return std::nullopt;
        const auto fee = quantityOf(base.at(i));
        const QJsonArray tips = reward.at(i).toArray();
        const auto tip = tips.isEmpty() ? std::nullopt : quantityOf(tips.at(0));
        if (!fee || !tip)
            return std::nullopt;
        const auto sum = chain::addChecked(*fee, *tip);
        if (!sum)
            return std::nullopt;
        charges.append(*sum);
    }
    return median(std::move(charges));
}

// Unlike in chargeFromFeeHistory, an entry without a readable gasPrice is skipped, so a block
// listing bare hashes or no transactions gives nullopt.
std::optional<u256> chargeFromBlock(const QJsonValue &block)
{
    QList<u256> prices;
    for (const QJsonValue &t : block.toObject().value(QLatin1String("transactions")).toArray()) {
        if (const auto price = quantityOf(t.toObject().value(QLatin1String("gasPrice"))))
            prices.append(*price);
    }
    return median(std::move(prices));
}

namespace {

struct CachedCharge {
    QPointer<rpc::RpcClient> client;
    qint64 at = 0;
    ChainCharge charge;
};
QHash<const rpc::RpcClient *, CachedCharge> &chargeCache()
{
    static QHash<const rpc::RpcClient *, CachedCharge> cache;
    return cache;
}

} // namespace

// The result has no wei when the charge can't be learned. A fee history answer is cached even if
// no price could be drawn from it, and then holds for kChargeCacheMs; a block read is cached only
// if it gave a price.
QCoro::Task<ChainCharge> readChainCharge(QPointer<rpc::RpcClient> client, QObject *guard)
{
    QPointer<QObject> g(guard);
    ChainCharge out;
    if (!client || client->isClosed())
        co_return out;
    auto &cache = chargeCache();
    // Keys are raw addresses, so entries of destroyed clients go first; otherwise a new client at
    // the same address could meet an old entry.
    cache.removeIf([](const auto &it) { return !it.value().client; });
    const qint64 now = client->clock().monotonicMs();
    if (const auto it = cache.constFind(client.data());
        it != cache.cend() && it->client == client && now - it->at < kChargeCacheMs && now >= it->at)
        co_return it->charge;

    const auto history = co_await callback<Result<QJsonValue>>(guard, [&](auto done) {
        client->request(QStringLiteral("eth_feeHistory"),
                        QJsonArray{chain::toQuantity(u256(kFeeHistoryBlocks)), QStringLiteral("latest"),
                                   QJsonArray{kFeeHistoryPercentile}},
                        done);
    });
    // Either object may have been destroyed during the wait, and the client is used again below.
    if (!g || !client)
        co_return out;
    if (history) {
        out.wei = chargeFromFeeHistory(*history);
        if (out.wei)
            out.source = ChainCharge::Source::FeeHistory;
    } else if (history.errorText().startsWith(QLatin1String("JSON-RPC error"))
               && !history.errorText().startsWith(QLatin1String("JSON-RPC error -32005"))) {
        // The endpoint answered, and refuses the method (not merely for now: a rate limit's
        // -32005 asks for nothing more): the latest block's own prices.
        const auto block = co_await callback<Result<QJsonValue>>(guard, [&](auto done) {
            // `true` asks for full transaction objects; with hashes alone there would be no
            // gasPrice to read.
            client->request(QStringLiteral("eth_getBlockByNumber"), QJsonArray{QStringLiteral("latest"), true}, done);
        });
        if (!g || !client)
            co_return out;
        if (block) {
            out.wei = chargeFromBlock(*block);
            if (out.wei)
                out.source = ChainCharge::Source::Block;
        }
    }
    // A failed read is not kept: the next flow asks again.
    if (history || out.source == ChainCharge::Source::Block)
        cache.insert(client.data(), CachedCharge{client, now, out});
    co_return out;
}

QCoro::Task<FeePolicy> chainFeePolicy(QPointer<rpc::RpcClient> client, FeePolicy policy, QObject *guard)
{
    if (!policy.fromChain)
        co_return policy;
    const ChainCharge charge = co_await readChainCharge(client, guard);
    // A failed read leaves charge.wei empty, so the ceiling becomes the cap.
    policy.maxGasPriceWei = chainCeiling(charge.wei);
    policy.fromChain = false;
    co_return policy;
}

// Calling this uses up the warning: the setting is stored before the text is returned, so the
// caller has to show it. One warned value is kept per chain, so 5, then 8, then 5 gwei warns each
// time.
QString overrideWarning(quint64 chainId, const QString &preferencesFile)
{
    const FeePolicy p = FeePolicy::forChain(chainId, preferencesFile);
    if (!p.aboveBuiltIn)
        return {};
    store::Preferences prefs(preferencesFile);
    const QString key = QStringLiteral("precioGasMaximoAvisado/%1").arg(chainId);
    const QString setting = formatGwei(p.maxGasPriceWei);
    if (prefs.text(key) == setting)
        return {};
    // Remembered so the warning comes once per setting; a failed write only warns again later.
    (void)prefs.setText(key, setting);
    return QStringLiteral("⚠️ Tu ajuste permite un precio de gas de hasta %1 gwei, por encima del máximo incorporado de "
                          "%2 gwei: con un RPC que pida de más pagarías más comisión.")
        .arg(setting, formatGwei(FeePolicy::builtInMaxGasPriceWei(chainId)));
}

QString formatGwei(const u256 &wei)
{
    const u256 whole = wei / kGwei;
    u256 rest = wei % kGwei;
    if (rest == 0)
        return chain::toDecimal(whole);
    // Padding to nine digits keeps the place value: 1000000 wei becomes "001000000", trimmed to
    // give "0.001". Trimming stops because rest is not zero here.
    QString frac = chain::toDecimal(rest).rightJustified(9, QLatin1Char('0'));
    while (frac.endsWith(QLatin1Char('0')))
        frac.chop(1);
    return chain::toDecimal(whole) + QLatin1Char('.') + frac;
}

QString gasPriceTooHighText(const u256 &askedWei, const u256 &ceilingWei)
{
    return QStringLiteral("⛽ El RPC pide un precio de gas de %1 gwei, por encima del máximo permitido de %2 gwei. No "
                          "se envió nada y no se cobró nada. Cambia de RPC e inténtalo nuevamente.")
        .arg(formatGwei(askedWei), formatGwei(ceilingWei));
}

QString gasLimitTooHighText(const u256 &gas, const u256 &ceiling)
{
    return QStringLiteral("⛽ El RPC calcula %1 de gas para esta transacción, por encima del máximo permitido de %2. "
                          "No se envió nada y no se cobró nada. Cambia de RPC e inténtalo nuevamente.")
        .arg(chain::toDecimal(gas), chain::toDecimal(ceiling));
}

QString feeOverflowText()
{
    return QStringLiteral("⛽ El RPC dio valores de gas imposibles. No se envió nada y no se cobró nada. Cambia de "
                          "RPC e inténtalo nuevamente.");
}

Result<void> checkGasPrice(const FeePolicy &policy, const u256 &gasPrice)
{
    if (gasPrice > policy.maxGasPriceWei)
        return makeError(gasPriceTooHighText(gasPrice, policy.maxGasPriceWei));
    return {};
}

// The first failed check picks the message: price, then gas, then overflow. A value equal to its
// ceiling passes. 21000 gas at 100000000 wei gives 2100000000000 wei.
Result<u256> checkedFee(const FeePolicy &policy, FeeFlow flow, const u256 &gasLimit, const u256 &gasPrice)
{
    if (auto ok = checkGasPrice(policy, gasPrice); !ok)
        return ok.error();
    if (gasLimit > policy.maxGas(flow))
        return makeError(gasLimitTooHighText(gasLimit, policy.maxGas(flow)));
    const auto fee = chain::mulChecked(gasLimit, gasPrice);
    if (!fee)
        return makeError(feeOverflowText());
    return *fee;
}

QString maxFeeLine(const u256 &maxFeeWei)
{
    return QStringLiteral("⛽ Comisión máxima de red: %1 BNB").arg(chain::formatBnb(chain::weiToBnb(maxFeeWei), 5));
}

} // namespace zumbelo::game

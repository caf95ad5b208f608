#include "game/fees.h"

#include "chain/amount.h"
#include "core/config.h"
#include "store/preferences.h"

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

FeePolicy FeePolicy::builtIn(quint64 chainId) { return FeePolicy{builtInMaxGasPriceWei(chainId), kMaxPaymentGas, kMaxEntryGas}; }

FeePolicy FeePolicy::forChain(quint64 chainId, const QString &preferencesFile)
{
    FeePolicy p = builtIn(chainId);
    store::Preferences prefs(preferencesFile);
    if (const auto text = prefs.text(settingKey(chainId))) {
        bool ok = false;
        const quint64 gwei = text->trimmed().toULongLong(&ok);
        if (ok && gwei >= 1 && gwei <= kMaxSettingGwei) {
            p.aboveBuiltIn = u256(gwei) * kGwei > p.maxGasPriceWei;
            p.maxGasPriceWei = u256(gwei) * kGwei;
        }
    }
    return p;
}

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
    prefs.setText(key, setting);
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

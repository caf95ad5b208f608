#pragma once
// Ceilings on what a transaction may cost in fees, whatever the endpoint says: a gas-price
// ceiling per chain (built in, or the player's own setting) and a gas-limit ceiling per flow.
// Nothing is signed above a ceiling, and every fee is computed with overflow checks.

#include "chain/u256.h"
#include "core/result.h"

#include <QString>

namespace zumbelo::game {

enum class FeeFlow { Payment, Entry, Withdrawal, HashRefund, BasketRefund };

struct FeePolicy {
    chain::u256 maxGasPriceWei;
    chain::u256 maxPaymentGas;
    chain::u256 maxEntryGas;
    // The player's setting replaced the built-in ceiling with a higher one.
    bool aboveBuiltIn = false;

    // The exits' ceilings are fixed (kMaxWithdrawalGas and the two below).
    chain::u256 maxGas(FeeFlow flow) const;

    // The policy for `chainId`: the built-in gas-price ceiling, unless the preferences hold a
    // valid setting for that chain (key settingKey(chainId), a whole number of gwei from 1 to
    // kMaxSettingGwei). `preferencesFile` empty: the app's own preferences.
    //
    // BNB Smart Chain (56): the built-in ceiling is 2 gwei. The chain charges about 0.1 gwei
    // (December 2026) and took 1 gwei through 2025; twice that leaves room for a busy hour and
    // for a replacement's tenth more, and it bounds what an endpoint that lies about the price
    // can make a player pay to twenty times the going fee (20 gwei, the ceiling before, allowed
    // two hundred times). A player who needs more sets it, and is warned once
    // (overrideWarning()).
    static FeePolicy forChain(quint64 chainId, const QString &preferencesFile = {});
    // The built-in ceilings alone (no preferences read).
    static FeePolicy builtIn(quint64 chainId);
    static chain::u256 builtInMaxGasPriceWei(quint64 chainId);
    static QString settingKey(quint64 chainId);
    // The highest setting taken: a thousand times what BNB Smart Chain charges today.
    static constexpr quint64 kMaxSettingGwei = 100;
};

// The warning a player reads once per setting when their gas-price setting for `chainId` is
// above the built-in ceiling: the text the first time the confirmation shows it (the setting
// warned about is kept in the preferences under "precioGasMaximoAvisado/<chain id>"), empty
// afterwards, and empty when the built-in ceiling applies.
QString overrideWarning(quint64 chainId, const QString &preferencesFile = {});

// Gas-limit ceilings, at least twice the gas limit each flow computes from the gas it really
// uses on our contract (a payment; the tenth entry of a basket, which also asks for the draw),
// as tx_journal_test measures; room for a costlier randomness request, and for nothing an
// endpoint could make up.
inline const chain::u256 kMaxPaymentGas = 300000;
// The least gas a payment is sent with, whatever the estimate: above the gas a payment uses
// on our contract (about 100 000 with a first payment's storage), so an endpoint that
// underestimates cannot make it run out of gas and cost the player a fee for nothing.
inline const chain::u256 kMinPaymentGas = 150000;
inline const chain::u256 kMaxEntryGas = 900000;
// The exits, likewise from exits_test's measures: a withdrawal to the wallet; a hash refund;
// a basket refund of ten players, every one of whom burns the payment's whole gas and is
// credited instead (its worst case: a lower ceiling would let hostile players keep a stalled
// basket from being refunded by this app).
inline const chain::u256 kMaxWithdrawalGas = 150000;
inline const chain::u256 kMaxHashRefundGas = 200000;
inline const chain::u256 kMaxBasketRefundGas = 2000000;

// The endpoint's gas price above the ceiling: the player's message, naming both prices.
QString gasPriceTooHighText(const chain::u256 &askedWei, const chain::u256 &ceilingWei);
// The gas limit a flow would need above its ceiling.
QString gasLimitTooHighText(const chain::u256 &gas, const chain::u256 &ceiling);
// A fee that does not fit in 256 bits.
QString feeOverflowText();

// gasLimit * gasPrice (+ value), or the player's message when a ceiling is passed or the
// arithmetic overflows. The error text is one of the three above.
Result<chain::u256> checkedFee(const FeePolicy &policy, FeeFlow flow, const chain::u256 &gasLimit,
                               const chain::u256 &gasPrice);
Result<void> checkGasPrice(const FeePolicy &policy, const chain::u256 &gasPrice);

// "⛽ Comisión máxima de red: 0.00045 BNB": the confirmation dialogs' fee line, for the
// highest fee the flow may pay at `gasPrice`.
QString maxFeeLine(const chain::u256 &maxFeeWei);

// A gas price in gwei for messages: "5", "0.1", "50000".
QString formatGwei(const chain::u256 &wei);

} // namespace zumbelo::game

#pragma once
// Ceilings on what a transaction may cost in fees, whatever the endpoint says: a gas-price
// ceiling per chain (built in, or the player's own setting) and a gas-limit ceiling per flow.
// Nothing is signed above a ceiling, and every fee is computed with overflow checks.

#include "chain/u256.h"
#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <optional>

namespace zumbelo::rpc {
class RpcClient;
}

namespace zumbelo::game {

enum class FeeFlow { Payment, Entry, Withdrawal, HashRefund, BasketRefund };

struct FeePolicy {
    chain::u256 maxGasPriceWei;
    chain::u256 maxPaymentGas;
    chain::u256 maxEntryGas;
    // The player's setting replaced the built-in ceiling with a higher one.
    bool aboveBuiltIn = false;
    // The gas-price ceiling is chain 56's built-in one, still to be taken from what the chain
    // charges when a send flow starts (chainFeePolicy()). False once taken, for a player's
    // setting, and for every other chain.
    bool fromChain = false;

    // The exits' ceilings are fixed (kMaxWithdrawalGas and the two below).
    chain::u256 maxGas(FeeFlow flow) const;

    // The policy for `chainId`: the built-in gas-price ceiling, unless the preferences hold a
    // valid setting for that chain (key settingKey(chainId), a whole number of gwei from 1 to
    // kMaxSettingGwei). `preferencesFile` empty: the app's own preferences.
    //
    // BNB Smart Chain (56): the built-in ceiling follows what the chain charges, read once per
    // send flow (chainFeePolicy(), chainCeiling()): kChargeMultiplier times the charge, within
    // kChainCeilingFloorWei and kChainCeilingCapWei. Until it is read (and when the read fails)
    // it is the cap, 2 gwei. A player who needs more sets it, and is warned once
    // (overrideWarning()).
    static FeePolicy forChain(quint64 chainId, const QString &preferencesFile = {});
    // The built-in ceilings alone (no preferences read).
    static FeePolicy builtIn(quint64 chainId);
    // The fixed built-in gas-price ceiling: for chain 56 the cap of the chain-derived one (the
    // ceiling a setting is warned against).
    static chain::u256 builtInMaxGasPriceWei(quint64 chainId);
    static QString settingKey(quint64 chainId);
    // The highest setting taken: a thousand times what BNB Smart Chain charges today.
    static constexpr quint64 kMaxSettingGwei = 100;
};

// Chain 56's built-in gas-price ceiling from what the chain charges (`charged`, wei per gas):
// five times it, so a busy hour (the price doubling) and two replacements at a tenth more each
// still pass, while an endpoint that lies about the price can make a player pay at most five
// times the going fee. Within:
//  - the floor, 0.5 gwei: on a quiet chain the charge read falls towards nothing (BNB Smart
//    Chain's own system transactions in every block are priced 0), while endpoints still ask
//    the chain's minimum (0.1 gwei in December 2026); a ceiling below what they ask would stop
//    every payment and entry;
//  - the cap, 2 gwei: the fixed ceiling used before, twenty times the 0.1 gwei the chain
//    charges; an answer that says the chain charges more than that (a lying or broken
//    endpoint) never raises the ceiling past it. A player who needs more sets it.
// No charge (the read failed, or no recent block carried a transaction): the cap, the fixed
// ceiling the app used before: a failed read says nothing about the price, and the floor would
// stop play whenever the chain is busier than usual.
inline constexpr quint64 kChargeMultiplier = 5;
inline const chain::u256 kChainCeilingFloorWei = 500'000'000;
inline const chain::u256 kChainCeilingCapWei = 2'000'000'000;
chain::u256 chainCeiling(const std::optional<chain::u256> &charged);

// How much recent blocks charged, from the answer to eth_feeHistory(kFeeHistoryBlocks,
// "latest", [kFeeHistoryPercentile]): the median over the blocks that carried transactions of
// the block's base fee plus its reward at that percentile (what a legacy transaction paid per
// gas). None when no block carried a transaction or the answer cannot be read.
inline constexpr int kFeeHistoryBlocks = 20;
inline constexpr int kFeeHistoryPercentile = 50;
std::optional<chain::u256> chargeFromFeeHistory(const QJsonValue &answer);
// The same from a block read with its transactions (eth_getBlockByNumber("latest", true)), for
// an endpoint that refuses eth_feeHistory: the median gas price of its transactions.
std::optional<chain::u256> chargeFromBlock(const QJsonValue &block);

// What a send flow's gas-price ceiling was taken from.
struct ChainCharge {
    enum class Source {
        FeeHistory,   // eth_feeHistory
        Block,        // the endpoint refused eth_feeHistory: the latest block's transactions
        None,         // neither told (failed, refused or empty): the cap
    };
    Source source = Source::None;
    std::optional<chain::u256> wei;
};

// `policy` with its gas-price ceiling taken from what the chain charges, when it is still the
// chain's built-in one (FeePolicy::fromChain); otherwise `policy` as it is, and nothing is
// read. One eth_feeHistory read (and, when the endpoint answers it with an error, one block
// read); the charge is kept per client for kChargeCacheMs on the client's clock, so send flows
// close together on one client read it once.
inline constexpr qint64 kChargeCacheMs = 30'000;
QCoro::Task<FeePolicy> chainFeePolicy(QPointer<rpc::RpcClient> client, FeePolicy policy, QObject *guard);
QCoro::Task<ChainCharge> readChainCharge(QPointer<rpc::RpcClient> client, QObject *guard);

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
// on our contract (about 118 000 with a first payment's storage), so an endpoint that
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

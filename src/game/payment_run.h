#pragma once
// The entry payment of a nest: price, balance, contract nonce, a fresh request hash, the
// HashGenerado subscription, the signed pagarEntrada transaction, the payment hash from the
// matching event (or, when no event arrives, from the receipt's own logs), the receipt, and
// the hash appended to the ledger. One run per payment; the nest screen owns it.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/fees.h"
#include "game/hash_ledger.h"
#include "game/tx_journal.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

namespace zumbelo::game {

using namespace std::chrono_literals;

struct PaymentSetup {
    QPointer<rpc::RpcClient> client;
    QByteArray abiJson;              // the contract interface description
    QString contractAddress;         // "0x" + 40 lower-case digits
    QString publicAddress;           // the wallet's address (empty: no wallet)
    quint64 chainId = 56;            // signed for (EIP-155)
    store::Keyring keyring;          // the private key is read from here just before signing
    std::shared_ptr<HashLedger> ledger;
    std::shared_ptr<TxJournal> journal;  // null: the keyring's shared journal
    FeePolicy fees = FeePolicy::builtIn(56);
    Clock *clock = nullptr;
    // The price the player confirmed, in wei; required. A different price from the contract
    // sends nothing.
    std::optional<chain::u256> confirmedPrice;
    // The gas price the confirmation's fee line was computed from. The payment pays at most
    // that; without it the endpoint's price is read (and held to the ceiling all the same).
    std::optional<chain::u256> confirmedGasPrice;
    Lifetime::Token alive;           // the screen's; a closed screen ends the run quietly
    // The VRF coordinator the contract must name (AppConfig::vrfCoordinator); empty: not checked.
    QString expectedCoordinator;

    Millis settle = 3s;              // after subscribing, before sending
    Millis hashWait = 30s;           // for the event, from the moment the sending returned
    Millis afterUnsubscribe = 1s;
    Millis receiptPoll = 5s;
    Millis receiptLimit = 180s;      // then the receipt wait gives up
};

struct PaymentOutcome {
    enum class Kind {
        Paid,             // hash obtained (stored, unless `stored` is false: kept in memory and the journal)
        PaidUnconfirmed,  // the event gave the hash, the receipt did not come: hash stored anyway
        Pending,          // sent, neither mined nor dead within the wait: the journal keeps it
        PriceChanged,     // nothing sent: the contract's price differs from the confirmed one
        Failed,           // `message` for the player
        Cancelled,        // the screen closed meanwhile
    };
    Kind kind = Kind::Failed;
    QString hash;             // Paid, PaidUnconfirmed
    chain::u256 price;        // the contract's price (PriceChanged)
    QString message;          // Failed: the text for the message bar
    QString error;            // Failed: the underlying error text
    int rule = 0;             // Failed: the classification rule (0: not classified)
    QString transactionHash;  // once sent
    bool stored = true;       // Paid: whether the ledger write succeeded
};

// What the journal's open payment records of a nest came to.
struct PaymentRecovery {
    int pending = 0;          // records still neither mined nor dead (or not readable now)
    QStringList recovered;    // hashes that entered the ledger
    QString error;            // the last error of a record that could not be read
};

// The hashes of the wallet's HashGenerado logs among `logs` (of the contract at `contract`,
// with the event's signature): nest and hash, in log order.
QList<std::pair<int, QString>> walletHashes(const rpc::Contract &contract, const QList<rpc::Log> &logs,
                                            const QString &publicAddress);

// Resolves the journal's open payments of nest `nido` (0: every nest): a mined payment's
// hashes enter the ledger and its record leaves; reverted and dead ones leave.
QCoro::Task<PaymentRecovery> recoverPayments(PaymentSetup setup, int nido, QObject *guard);

// The player's messages of the payment's failure rules 1 to 6.
QString paymentRuleMessage(int rule);

// Gas limit from an estimate: estimate * 11 / 10, the remainder dropped, and never below
// kMinPaymentGas.
chain::u256 paymentGasLimit(const chain::u256 &estimate);

class PaymentRun : public QObject {
    Q_OBJECT
public:
    PaymentRun(PaymentSetup setup, QObject *parent = nullptr);
    ~PaymentRun() override;

    // The payment of nest `nido`. Never fails towards the caller: the outcome says how it ended.
    QCoro::Task<PaymentOutcome> run(int nido);

private:
    struct Step;
    QCoro::Task<PaymentOutcome> pay(int nido);

    PaymentSetup m_s;
    std::shared_ptr<rpc::LogSubscription> m_sub;
    friend QCoro::Task<PaymentRecovery> recoverPayments(PaymentSetup, int, QObject *);
};

} // namespace zumbelo::game

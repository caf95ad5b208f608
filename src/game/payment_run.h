#pragma once
// The entry payment of a nest: price, balance, contract nonce, a fresh request hash and the
// payment hash the contract will make of it (kept in the journal's record before the send), the
// signed pagarEntrada transaction, its receipt, and then the contract's own word: the wallet's
// payment at that game nonce (pagosDe) must be this hash, of this nest and unused before it is
// appended to the ledger. No log is read: an endpoint that refuses logs and filters, or a node
// that pruned the transaction, loses nothing. One run per payment; the nest screen owns it.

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

    Millis receiptPoll = 5s;
    Millis receiptLimit = 180s;      // then the receipt wait gives up
};

struct PaymentOutcome {
    enum class Kind {
        Paid,             // the contract owns the hash for this wallet (stored, unless `stored` is
                          // false: kept in memory and the journal)
        Pending,          // sent, and the contract does not have it yet: the journal keeps it
        PriceChanged,     // nothing sent: the contract's price differs from the confirmed one
        Failed,           // `message` for the player
        Cancelled,        // the screen closed meanwhile
    };
    Kind kind = Kind::Failed;
    QString hash;             // Paid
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

// What a payment's signed bytes say: its nest, request hash and game nonce, and the payment
// hash the contract makes of them. nullopt for a record that is not a readable payment.
struct PaymentCall {
    int nido = 0;
    QString request;
    chain::u256 gameNonce;
    QString hash;
};
std::optional<PaymentCall> paymentCallOf(const JournalRecord &record);

// One look at a journaled payment: the contract's payment of the wallet at the record's game
// nonce, and, while it has none, the transaction's own fate.
struct PaymentSettlement {
    enum class Kind {
        Stored,     // the contract has it, unused: in the ledger (`stored` false: the write failed,
                    // the hash is in memory and the record stays)
        Spent,      // the contract has it, already used or refunded: nothing to keep
        Reverted,   // its receipt failed
        Dead,       // its game nonce went to another payment, or its account nonce to another
                    // transaction while the contract has nothing
        Pending,    // neither yet
        Unknown,    // the endpoint did not tell (`error`)
    };
    Kind kind = Kind::Unknown;
    QString hash;
    int nido = 0;
    bool stored = true;
    QString error;
};
// The record leaves the journal once settled, except a Stored one whose write failed.
QCoro::Task<PaymentSettlement> settlePayment(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                             std::shared_ptr<HashLedger> ledger, JournalRecord record, QObject *guard);

// Settles the journal's open payments of nest `nido` (0: every nest) of this wallet, contract
// and chain: a payment the contract has enters the ledger and its record leaves; spent,
// reverted and dead ones leave.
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
    QCoro::Task<PaymentOutcome> pay(int nido);

    PaymentSetup m_s;
};

} // namespace zumbelo::game

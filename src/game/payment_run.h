#pragma once
// The entry payment of a nest: price, balance, contract nonce, a fresh request hash, the
// HashGenerado subscription, the signed pagarEntrada transaction, the payment hash from the
// matching event (or, when no event arrives, from the receipt's own logs), the receipt, and
// the hash appended to the ledger. One run per payment; the nest screen owns it.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/hash_ledger.h"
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
    store::Keyring keyring;          // the private key is read from here when signing
    std::shared_ptr<HashLedger> ledger;
    Clock *clock = nullptr;
    // The price the player confirmed, in wei. A different price from the contract sends nothing.
    std::optional<chain::u256> confirmedPrice;
    Lifetime::Token alive;           // the screen's; a closed screen ends the run quietly

    Millis settle = 3s;              // after subscribing, before sending
    Millis hashWait = 30s;           // for the event, from the moment the sending returned
    Millis afterUnsubscribe = 1s;
    Millis receiptPoll = 5s;
    Millis receiptLimit = 180s;      // then the receipt wait gives up
};

struct PaymentOutcome {
    enum class Kind {
        Paid,             // hash stored
        PaidUnconfirmed,  // the event gave the hash, the receipt did not come: hash stored anyway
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
};

// The player's messages of the payment's failure rules 1 to 6.
QString paymentRuleMessage(int rule);

// Gas limit from an estimate: estimate * 11 / 10, the remainder dropped.
chain::u256 paymentGasLimit(const chain::u256 &estimate);

class PaymentRun : public QObject {
    Q_OBJECT
public:
    PaymentRun(PaymentSetup setup, QObject *parent = nullptr);
    ~PaymentRun() override;

    // The payment of nest `nido`. Never fails towards the caller: the outcome says how it ended.
    QCoro::Task<PaymentOutcome> run(int nido);

    // The hash of a HashGenerado log when it is the wallet's payment for `nido`: decoded with
    // the event's description, payer equal to the wallet (any letter case), nest equal.
    static std::optional<QString> matchHashGenerado(const rpc::Contract &contract, const rpc::Log &log,
                                                    const QString &publicAddress, int nido);

private:
    struct Step;
    QCoro::Task<PaymentOutcome> pay(int nido);

    PaymentSetup m_s;
    std::shared_ptr<rpc::LogSubscription> m_sub;
};

} // namespace zumbelo::game

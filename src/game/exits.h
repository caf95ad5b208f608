#pragma once
// The ways money leaves the game contract for the player: withdrawing what the wallet was
// credited (retirarPendiente), the refund of an unused payment hash past its delay
// (reembolsarHash) and the refund of a stalled basket (reembolsarCanasta).
//
// Each is a journaled transaction (tx_journal): quote() reads the gas price (under the chain's
// ceiling) and asks the node to estimate the call, so a call the contract would refuse is
// named in Spanish before anything is signed; send() signs, journals and sends at the quoted
// price and gas limit, then follows the transaction (an ambiguous send too) to its receipt.
// A record leaves the journal once its receipt is read (mined or reverted) or it is dead.
//
// When an exit is open follows from the contract's views (estadoHash, plazosCanasta and the
// PLAZO_* constants) and the chain's own time (the latest block's timestamp), never the
// computer's clock: hashRefundWindow() and basketRefundWindow() are that rule.
//
// Everything runs on the UI thread; the run's waits end when the run (its QObject) goes.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/result.h"
#include "game/fees.h"
#include "game/tx_journal.h"
#include "rpc/client.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

namespace zumbelo::game {

using namespace std::chrono_literals;

enum class ExitKind { Withdrawal, HashRefund, BasketRefund };

// The journal kind and fee flow of an exit.
JournalRecord::Kind journalKindOf(ExitKind kind);
FeeFlow feeFlowOf(ExitKind kind);

struct ExitRequest {
    ExitKind kind = ExitKind::Withdrawal;
    QString destino;    // Withdrawal: the address the credit goes to
    QString hashPago;   // HashRefund: "0x" + 64 hex digits
    int nido = 0;       // BasketRefund; for a hash refund, its nest when known (the record's)
    int canasta = 0;    // BasketRefund
    // The contract it leaves ("0x" + 40 digits) when more than one is reachable (an earlier
    // contract's exits); empty: any contract's record of the same exit counts as this one.
    QString contrato;

    static ExitRequest withdrawal(const QString &destino);
    static ExitRequest hashRefund(const QString &hashPago, int nido = 0);
    static ExitRequest basketRefund(int nido, int canasta);
};

struct ExitSetup {
    QPointer<rpc::RpcClient> client;
    QByteArray abiJson;                        // the contract's interface description
    QString contractAddress;
    QString walletAddress;                     // the sender; the stored key must match it
    store::Keyring keyring;                    // the key is read just before signing
    std::shared_ptr<TxJournal> journal;        // null: the keyring's shared journal
    FeePolicy fees = FeePolicy::builtIn(56);
    quint64 chainId = 56;
    Clock *clock = nullptr;                    // null: Clock::system()
    Millis receiptWait = 60s;
    Millis receiptPoll = 2s;
};

// What the confirmation shows and the send pays at most.
struct ExitQuote {
    chain::u256 gasPrice;
    chain::u256 gasLimit;
    chain::u256 maxFeeWei;   // gasLimit * gasPrice
    QString feeLine;         // "⛽ Comisión máxima de red: X BNB"
};

struct ExitOutcome {
    enum class Kind {
        Done,       // mined with success
        Reverted,   // mined and reverted: the gas was paid, nothing moved
        Pending,    // sent (or maybe sent), no receipt yet: the journal keeps following it
        NotSent,    // nothing left the app: `message`
        Cancelled,  // the run went
    };
    Kind kind = Kind::NotSent;
    QString message;         // the player's text for every kind but Cancelled
    QString txHash;          // once signed
    std::optional<rpc::Receipt> receipt;   // Done and Reverted
};

class ExitRun : public QObject {
    Q_OBJECT
public:
    explicit ExitRun(ExitSetup setup, QObject *parent = nullptr);

    // Gas price (ceiling checked), then the estimate of the call from the wallet: a refusal by
    // the contract comes back as its Spanish message (exitRefusalText). Gas limit: the estimate
    // plus a fifth, refused above the exit's ceiling.
    QCoro::Task<Result<ExitQuote>> quote(ExitRequest request);
    // Signs at the quote's price and gas limit, journals, sends, and waits for the receipt.
    QCoro::Task<ExitOutcome> send(ExitRequest request, ExitQuote quote);

private:
    ExitSetup m_s;
};

// The player's message for a contract refusal named in an error text ("execution reverted:
// plazo no cumplido"); empty when the text names none of the exits' reasons.
QString exitRefusalText(const QString &errorText);

// The gas limit for an estimate: estimate + estimate / 5.
chain::u256 exitGasLimit(const chain::u256 &estimate);

// The texts of the outcomes.
QString exitDoneText(ExitKind kind);
QString exitRevertedText();
QString exitPendingText();
// A basket refund of an unanswered draw whose first step only asked for the void.
QString voidRequestedText();
// The confirmation's text, with its fee line.
QString exitConfirmationText(const ExitRequest &request, const QString &amountBnb, const QString &feeLine);

// Settles the journal's open exit records of `from` on `chainId`: mined, reverted and dead
// ones leave; returns how many are still pending (or could not be looked at). With `only`,
// counts just the pending records of that same exit (exitRecordBlocks()): a stuck refund of one
// hash does not hold back a withdrawal or another hash's refund.
QCoro::Task<int> settleExits(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                             quint64 chainId, QObject *guard, std::optional<ExitRequest> only = std::nullopt);
// Whether an open journal record is the same exit as `request`: a withdrawal for any
// withdrawal, a hash refund for the same hash, a basket refund for the same basket; of the
// request's contract when it names one.
bool exitRecordBlocks(const JournalRecord &record, const ExitRequest &request);

// Whether an exit is open, and when a closed one opens (chain seconds; 0 when never).
struct ExitWindow {
    enum class State {
        None,     // not for this wallet, or already spent
        Waiting,  // opens at `opensAt`
        Open,
    };
    State state = State::None;
    quint64 opensAt = 0;
    bool operator==(const ExitWindow &) const = default;
};

// An unused hash of the wallet: pagadoEn + plazoHash. `pagadoEn` 0 means unknown to the
// contract.
ExitWindow hashRefundWindow(quint64 pagadoEn, bool usado, quint64 plazoHash, quint64 chainNow);
// A basket of the wallet's current round (`participa`: its number there is not 0 and the round
// is not finished): with ten players, solicitadoEn + plazoSorteo; below ten, inicio + plazoCanasta.
ExitWindow basketRefundWindow(bool participa, int cantidad, quint64 inicio, quint64 solicitadoEn,
                              quint64 plazoCanasta, quint64 plazoSorteo, quint64 chainNow);

} // namespace zumbelo::game

#pragma once
// The journal of signed transactions, kept in the OS keyring under a key of its own.
//
// Every flow that signs (the payment, the basket entry) goes through journaledSend(): the
// transaction is signed, its record is written to the journal, and only then do the bytes
// leave. When the write fails nothing is sent. A record leaves the journal when its outcome
// is stored (the payment hash is in the ledger, the entry's number is known) or when the
// transaction is provably dead (its nonce was mined by another transaction and it has no
// receipt), or when the endpoint refused it outright.
//
// A send counts as "not sent" only when the bytes provably did not leave the machine (our own
// checks, the wrong chain, a refused connection, a failed host lookup or TLS handshake) or
// when the node answered that it refused this very transaction on validation ("insufficient
// funds", "intrinsic gas too low", ...). A send turned away before processing (HTTP 429,
// -32005, an HTTP 5xx, a connection closed or reset before the answer) is sent again with the
// same signed bytes, at most twice, on the client's clock. Every other failure (a time-out,
// an unreadable answer, an HTTP 4xx, -32603, "already known", "nonce too low", ...) is
// ambiguous and not a failure: the flow follows its own transaction hash to a receipt.
// resolve() tells what became of a record, sending the same signed bytes again while the
// transaction is neither mined nor dead, so a transaction whose bytes never reached a node
// does not stay pending for ever.
//
// Before signing, the endpoint's pending nonce is held against the mined one and the
// journal's own open records: a nonce further ahead could never be mined, and nothing is
// signed with it.
//
// One journal per keyring service in the process (shared()): every screen and flow sees the
// same records. Everything runs on the UI thread.

#include "chain/transaction.h"
#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/result.h"
#include "rpc/client.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

struct JournalRecord {
    // Payment and Entry, and the exits: withdrawal of a credit, refund of a payment hash,
    // refund of a basket; and Cancel, a 0 BNB transfer to the wallet itself at the nonce of a
    // stuck transaction (`hash`: that transaction's hash).
    enum class Kind { Payment, Entry, Withdrawal, HashRefund, BasketRefund, Cancel };
    Kind kind = Kind::Payment;
    quint64 chainId = 0;
    chain::u256 nonce;        // the wallet's account nonce the transaction uses
    QString txHash;           // "0x" + 64 lower-case digits: keccak-256 of `raw`
    QByteArray raw;           // the signed bytes
    QString from;             // the wallet, "0x" + 40 lower-case digits
    QString contract;         // the game contract, likewise
    int nido = 0;
    int canasta = 0;          // entries and basket refunds
    QString hash;             // payment: the request hash; entry and hash refund: the payment
                              // hash; withdrawal: the destination address
    QString hashPago;         // payment: the payment hash the contract gives it, known before
                              // sending (empty in records of older versions: see paymentHashOf)
    quint64 headBlock = 0;    // the chain's head before sending
    qint64 time = 0;          // ms since the epoch, when it was written

    QJsonObject toJson() const;
    static std::optional<JournalRecord> fromJson(const QJsonObject &o);
};

// The stored journal's text read back: the records, and the entries that are not records this
// version reads (kept as they are). Fails when the text is not a JSON list at all.
struct ParsedJournal {
    QList<JournalRecord> records;
    QJsonArray unreadable;
};
Result<ParsedJournal> parseJournal(const QString &text);

class TxJournal {
public:
    static inline const QString kKey = QStringLiteral("transaccionesEnviadas");

    explicit TxJournal(store::Keyring keyring);
    // The process's journal for this keyring's service.
    static std::shared_ptr<TxJournal> shared(const store::Keyring &keyring);

    // Reads the stored records once; later calls return at once. An absent key is an empty
    // journal unless the keyring's collection is locked (a locked collection reads as "not
    // found"): then, and on any other keyring failure, the failure is returned and the next
    // call reads again. A stored record this version cannot read is kept as it was and
    // written back with the others.
    QCoro::Task<Result<void>> load();
    bool loaded() const { return m_loaded; }

    const QList<JournalRecord> &records() const { return m_records; }
    // Stored records that could not be read: left alone, written back as they were.
    const QJsonArray &unreadable() const { return m_unreadable; }
    // Open records of one kind for a nest (and, for entries, a basket; 0 means any).
    QList<JournalRecord> open(JournalRecord::Kind kind, int nido, int canasta = 0) const;

    // The record of `txHash`, if open.
    std::optional<JournalRecord> find(const QString &txHash) const;

    // Adds a record and writes the whole journal. On failure the record is not kept.
    QCoro::Task<Result<void>> add(JournalRecord record);
    // Removes the record of `txHash` (nothing when absent) and writes the journal.
    QCoro::Task<Result<void>> remove(QString txHash);

private:
    struct WriteTurn;
    QCoro::Task<Result<void>> write();

    store::Keyring m_keyring;
    QList<JournalRecord> m_records;
    QJsonArray m_unreadable;
    bool m_loaded = false;
    // One keyring write at a time, in the order asked: an older copy of the records never
    // lands over a newer one.
    bool m_writing = false;
    QList<std::coroutine_handle<>> m_waitingWriters;
};

// Removes `txHash` from the journal without making the caller wait for the keyring: the record
// leaves the list at once, the write follows (a record whose write fails stays in the keyring
// and is settled like any other at the next start).
void removeLater(std::shared_ptr<TxJournal> journal, QString txHash);

// What a failed eth_sendRawTransaction tells of where its bytes went.
enum class SendError {
    NotSent,     // provably never left the machine: our own checks, wrong chain, refused
                 // connection, host lookup, TLS
    Refused,     // the node answered that it refuses this transaction on validation
    Retry,       // turned away before processing (429, -32005, 5xx, closed or reset
                 // connection): the same bytes may be sent again
    Ambiguous,   // anything else: the bytes may be out there
};
SendError classifySendError(const QString &errorText);
// True when a failed eth_sendRawTransaction may still have reached the chain.
inline bool isAmbiguousSendError(const QString &errorText)
{
    const SendError e = classifySendError(errorText);
    return e == SendError::Retry || e == SendError::Ambiguous;
}
// Sends of the same bytes after the first, at most, and the waits before them.
inline constexpr int kMaxSendRetries = 2;
inline constexpr Millis kSendRetryBackoff[kMaxSendRetries] = {Millis(500), Millis(1500)};

// The player's message when the endpoint's pending nonce runs ahead of what the wallet can
// have in flight.
QString nonceAheadText(const QString &endpointHost, const chain::u256 &pending, const chain::u256 &expected);

// What one journaled send came to.
struct SendOutcome {
    enum class Kind {
        Sent,        // the node took it; txHash is ours
        Ambiguous,   // the bytes may have left: follow txHash to a receipt
        NotSent,     // nothing left (or the node refused it): `error`
        Cancelled,   // the guard went
    };
    Kind kind = Kind::NotSent;
    QString txHash;
    QString error;
    bool beforeSending = true;  // NotSent: true when the failure came before eth_sendRawTransaction
    bool forPlayer = false;     // NotSent: `error` is already the player's message (Spanish)
    chain::u256 nonce;
};

struct SendRequest {
    JournalRecord::Kind kind = JournalRecord::Kind::Payment;
    int nido = 0;
    int canasta = 0;
    QString hash;
    QString hashPago;              // payment: its payment hash, kept in the record
    QString from;                  // the wallet's address; the key must match it
    QString contract;
    quint64 chainId = 56;
    chain::LegacyTransaction tx;   // nonce unset: taken from the chain
    store::Keyring keyring;        // the key is read just before signing, wiped after
};

// What a send reads from the chain before it signs: the chain check, the account's nonce
// (pending transactions counted) and the head block.
struct SendPreparation {
    bool cancelled = false;   // the guard went
    QString error;            // not empty: a read failed, nothing may be sent
    chain::u256 nonce;        // the pending count
    chain::u256 mined;        // the mined count
    quint64 head = 0;
};

// The highest pending nonce a send accepts: the mined count plus the distinct nonces of the
// journal's open records of `from` on `chainId` at or above it (each may still be in flight).
chain::u256 highestAcceptedNonce(const TxJournal &journal, const QString &from, quint64 chainId,
                                 const chain::u256 &mined);

// Those reads (and the mined count) alone, for a flow that knows it will send and reads them during a wait it imposes
// anyway (the entry's pause); the values are then at most that wait old. A stale nonce costs
// nothing: the node refuses it ("nonce too low"), and the journal follows that to its end.
QCoro::Task<SendPreparation> prepareSend(QPointer<rpc::RpcClient> client, QString from, quint64 chainId,
                                         QObject *guard);

// Chain check, nonce, head block (or `prepared`, read before by prepareSend), key, signature,
// journal record, then the bytes. The client must be open; `guard` going cancels the waits.
QCoro::Task<SendOutcome> journaledSend(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                       SendRequest request, QObject *guard,
                                       std::optional<SendPreparation> prepared = std::nullopt);

// The tail of every send (journaledSend(), sendReplacement()): `record`, signed, goes into the
// journal; only once it is written do its bytes leave, sent again (the same bytes) while the
// endpoint turns them away before processing, at most kMaxSendRetries times on the client's
// clock. A send that provably never left, or that the node refused, takes its record out again.
QCoro::Task<SendOutcome> journalThenSend(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                         JournalRecord record, QObject *guard);

// What became of a journaled transaction.
struct Resolution {
    enum class Kind {
        Mined,     // receipt with success status and a block number
        Reverted,  // receipt with failure status
        Pending,   // no receipt, nonce not used by another transaction (bytes sent again)
        Dead,      // no receipt, the wallet's nonce mined by another transaction, and the node
                   // does not know this one
        Unknown,   // the endpoint did not tell (`error`)
    };
    Kind kind = Kind::Unknown;
    std::optional<rpc::Receipt> receipt;
    QString error;
};

// One look at the chain for `record`: a receipt read; when there is none, the mined transaction
// count, then either a second receipt read and the transaction itself (nonce used up) or a
// re-send of the same bytes (nonce still open).
QCoro::Task<Resolution> resolveRecord(QPointer<rpc::RpcClient> client, JournalRecord record, QObject *guard);

// A transaction still pending after its wait, sent again at its own nonce: at a higher gas
// price and otherwise the same (SpeedUp), or replaced by a 0 BNB transfer to the wallet itself
// (Cancel). Whichever the chain mines, the other becomes dead and leaves the journal.
enum class Replacement { SpeedUp, Cancel };

// The least gas price a node takes to replace a transaction priced `original`: a tenth more,
// rounded up.
chain::u256 replacementGasPrice(const chain::u256 &original);
// The gas a cancellation sends (a plain transfer).
inline const chain::u256 kCancelGas = 21000;

struct ReplacementQuote {
    chain::u256 gasPrice;
    chain::u256 gasLimit;
    chain::u256 maxFeeWei;   // gasLimit * gasPrice
};
// The price and gas of replacing `record`: the endpoint's price, raised to the replacement's
// least price, and held to the chain's ceiling (`maxGasPriceWei`); the speed-up keeps the
// record's gas limit. Fails with the player's message when the ceiling leaves no room.
QCoro::Task<Result<ReplacementQuote>> quoteReplacement(QPointer<rpc::RpcClient> client, JournalRecord record,
                                                       Replacement how, chain::u256 maxGasPriceWei, QObject *guard);
// Signs the replacement at the quote's price with the key from `keyring`, journals it (a speed-up
// as a record of the same kind, nest, basket and hash; a cancellation as a Cancel record), and
// sends it through journalThenSend(), as journaledSend() does (the same retries).
QCoro::Task<SendOutcome> sendReplacement(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                         JournalRecord record, Replacement how, ReplacementQuote quote,
                                         store::Keyring keyring, QObject *guard);
// Settles the journal's open records of `from` on `chainId` that `which` picks: one look at each
// (resolveRecord), and the record leaves when `leaves` says its resolution ends it. Returns how
// many of those that stay `counts` counts (all when empty). The predicates are taken by value:
// the coroutine's frame keeps them across its waits, whatever the caller passed (a predicate
// held by reference would be a temporary gone at the first wait).
QCoro::Task<int> settleRecords(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard, std::function<bool(const JournalRecord &)> which,
                               std::function<bool(Resolution::Kind)> leaves,
                               std::function<bool(const JournalRecord &)> counts = {});
// Settles the journal's Cancel records of `from` on `chainId`: mined, reverted and dead ones
// leave. Returns how many are still pending.
QCoro::Task<int> settleCancels(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard);
// The player's message when the ceiling leaves no room to replace a transaction.
QString replacementAboveCeilingText(const chain::u256 &needed, const chain::u256 &ceiling);
// The record a replacement of a stuck transaction outbids: among the open records of `from` on
// `chainId` at the nonce of one that `matches` (the transaction, its speed-ups, a cancellation
// already sent for it), the newest.
std::optional<JournalRecord> stuckRecord(const TxJournal &journal, const QString &from, quint64 chainId,
                                         const std::function<bool(const JournalRecord &)> &matches);
// A replacement's confirmation: what goes (`what` names the stuck transaction, "tu entrada"),
// at which price, and the fee line.
QString replacementConfirmationText(Replacement how, const QString &what, const ReplacementQuote &quote);
// The sentence a "pending" dialog adds to offer both replacements.
QString replacementOfferText();

// Settles the journal's open entries of `from` on chain `chainId`: reverted and dead ones
// leave; mined ones stay until their basket is tapped (the entry then goes to its incubator).
// Returns how many are mined or still pending.
QCoro::Task<int> settleEntries(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard);

// The receipt of `txHash`: asked at once, then after each `poll` wait while the clock is before
// `deadline` (the clock's monotonicMs()). A receipt without a block number counts as none. Failed reads are
// asked again; the last error is kept.
struct ReceiptWait {
    std::optional<rpc::Receipt> receipt;
    std::optional<QString> lastError;
    bool cancelled = false;
};
QCoro::Task<ReceiptWait> waitForReceipt(QPointer<rpc::RpcClient> client, QString txHash, Clock &clock,
                                        qint64 deadline, Millis poll, QObject *guard);

} // namespace zumbelo::game

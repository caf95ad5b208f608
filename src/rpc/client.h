#pragma once
// Ethereum JSON-RPC client over HTTPS, bound to one endpoint URL.
//
// Every operation is asynchronous and runs on the thread that owns the client (the UI
// thread). Completions always run later from the event loop, never inside the call that
// started them. After close() or the client's destruction no completion of this client runs.
//
// Failure texts are made for the classification tables of the payment and basket-entry
// flows, which search them for fragments:
//   - a JSON-RPC error carries the node's code and message:
//       "JSON-RPC error -32005: limit exceeded", "JSON-RPC error 3: execution reverted: <reason>"
//   - transport failures name their kind:
//       "SocketException: Connection refused (127.0.0.1:8545)"
//       "SocketException: Connection closed before full header was received (...)" (the peer
//         closed or reset the connection: Qt reports both alike)
//       "SocketException: Connection reset by peer (...)" when the network layer names a reset
//       "SocketException: Failed host lookup: 'host'"
//       "SocketException: TLS handshake failed: <reason> (...)"
//   - a body that is not JSON: "FormatException: Unexpected character ..."
//   - no answer within the time-out: "TimeoutException: ..."
//   - HTTP 429: "HTTP 429: Too many requests"; other HTTP failures name their status.
//   - a redirect (any 3xx) is never followed: "SocketException: Redirect refused (HTTP 307 ...)"
//   - a node on another chain than a transaction's: "El RPC pertenece a otra red (chain id X,
//     se esperaba Y): no se envió la transacción."
// Texts that come from the node (its error message, reason phrase, odd JSON) are cut to 200
// characters, with control characters turned into spaces, before they enter a failure text.
//
// Transient faults at reads: an idempotent read (eth_call, eth_getBalance, eth_chainId,
// eth_gasPrice, eth_estimateGas, eth_getTransactionCount, eth_getTransactionReceipt,
// eth_getLogs, eth_getFilterChanges, eth_blockNumber; whether asked through its typed call or
// through request() by that method name) that fails with HTTP 429, an HTTP 5xx, JSON-RPC error
// -32005 (any message) or a connection closed or reset before the answer is sent again, at
// most twice: after 0.5 s, then after 1.5 s. An answer's Retry-After header (whole seconds)
// sets the wait instead, up to 3 s (a larger value waits 3 s; a date or any other form is
// ignored). The waits run on the client's Clock; each attempt is a new request with a new id.
// Only when the last attempt fails does the caller get a failure: that attempt's text, in the
// forms above. Nothing else is retried: not a time-out, a revert or any other node error, a
// refused connection or a TLS failure, and never eth_sendRawTransaction (the caller's journal
// sends the same signed bytes again itself and settles a send that may have reached the node), eth_newFilter, eth_uninstallFilter or
// any other method given to request(). A read that succeeds the first time costs one request.
// close() and destruction cancel the waits: no retry is sent and nothing is delivered after.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zumbelo::chain {
struct LegacyTransaction;
}
namespace zumbelo::wallet {
class PrivateKey;
}

namespace zumbelo::rpc {

struct ClientOptions {
    // Time allowed for one request, from sending to the whole answer.
    std::chrono::milliseconds timeout{20000};
    // Trusted in addition to the system's certificate authorities, by this client only.
    QList<QSslCertificate> extraCaCertificates;
    // When set, the client trusts extraCaCertificates alone and leaves the system's
    // certificate authorities out (with no extra certificate it trusts nothing at all).
    bool extraCaCertificatesOnly = false;
    // Drives the filter polling of subscriptions and the waits before a read is retried.
    // Null means Clock::system().
    Clock *clock = nullptr;
    // Largest answer body accepted; a larger one fails the request, also while it streams in.
    // The largest legitimate answer of a game is a few KiB (see README).
    qint64 maxResponseBytes = 4 * 1024 * 1024;
    // Period of eth_getFilterChanges for subscriptions.
    std::chrono::milliseconds pollInterval{2000};
    // Told the final outcome of every call whose caller gets one (after any retries, before
    // the caller's completion): empty for an answer, else the failure text. Not told of
    // filter polls' retries nor of calls cut by close(). Must not destroy the client.
    std::function<void(const QString &errorText)> onOutcome;
};

struct CallRequest {
    QString from;                      // optional
    QString to;                        // empty for a contract creation estimate
    QByteArray data;
    std::optional<chain::u256> value;
};

struct Log {
    QString address;                   // as the node wrote it
    QStringList topics;                // "0x" + 64 hex each
    QByteArray data;
    std::optional<quint64> blockNumber; // absent for pending logs
    QString transactionHash;
    std::optional<quint64> logIndex;
};

struct Receipt {
    std::optional<bool> status;        // absent when the node gives none
    std::optional<quint64> blockNumber;
    QString transactionHash;
    QString contractAddress;           // set for contract creations
    QJsonObject raw;
};

struct LogFilter {
    QString address;
    // Topic positions; an empty optional matches anything at that position.
    QList<std::optional<QString>> topics;
    std::optional<quint64> fromBlock;
    std::optional<quint64> toBlock;    // absent: up to the latest block
};

// A log subscription built on eth_newFilter / eth_getFilterChanges / eth_uninstallFilter.
// It stays installed until cancel(), the client's close() or the client's destruction;
// dropping the last shared_ptr does NOT cancel it.
class LogSubscription {
public:
    virtual ~LogSubscription() = default;
    // Stops delivery at once (no callback of this subscription runs afterwards) and removes
    // the node's filter with eth_uninstallFilter when one was installed.
    virtual void cancel() = 0;
    // True until cancelled, the client closed, or the node refused to install the filter.
    virtual bool isActive() const = 0;
    // The node's filter id once installed (changes when the filter had to be installed again).
    virtual QString filterId() const = 0;
};

class RpcClient : public QObject {
    Q_OBJECT
public:
    explicit RpcClient(const QUrl &url, ClientOptions options = {}, QObject *parent = nullptr);
    ~RpcClient() override;

    QUrl url() const;
    // The TLS settings every request of this client uses (its trusted authorities included).
    QSslConfiguration sslConfiguration() const { return m_ssl; }
    // The clock the client waits on (its retries, its subscriptions' polls).
    Clock &clock() const { return *m_clock; }
    // The id the next request will carry (ids count from 1 per client).
    qint64 nextRequestId() const { return m_nextId; }

    // Whether `method` is an idempotent read, retried on a transient fault.
    static bool isRetriedRead(const QString &method);
    // How many times a read is sent again at most, and the waits before each when the answer
    // sets none. A Retry-After header is honoured up to kMaxRetryAfter.
    static constexpr int kMaxRetries = 2;
    static constexpr std::chrono::milliseconds kRetryBackoff[kMaxRetries] = {std::chrono::milliseconds(500),
                                                                            std::chrono::milliseconds(1500)};
    static constexpr std::chrono::milliseconds kMaxRetryAfter{3000};

    // One JSON-RPC call; `done` gets the "result" member (which may be null). Retried on a
    // transient fault only when `method` is one of the idempotent reads above.
    void request(const QString &method, const QJsonArray &params, std::function<void(Result<QJsonValue>)> done);

    void getBalance(const QString &address, std::function<void(Result<chain::u256>)> done); // "latest"
    void gasPrice(std::function<void(Result<chain::u256>)> done);
    void estimateGas(const CallRequest &req, std::function<void(Result<chain::u256>)> done);
    // Counts the pending block too, so transactions sent back to back get successive nonces.
    void getTransactionCount(const QString &address, std::function<void(Result<chain::u256>)> done);
    // The count of the account's mined transactions only ("latest"): a nonce below it is used up.
    void getMinedTransactionCount(const QString &address, std::function<void(Result<chain::u256>)> done);
    void blockNumber(std::function<void(Result<quint64>)> done);
    void call(const CallRequest &req, std::function<void(Result<QByteArray>)> done); // "latest"
    // The node's chain id (eth_chainId).
    void chainId(std::function<void(Result<quint64>)> done);
    // Succeeds when the node is on chain `expected`; the node's answer is asked once per client
    // and shared with the check made before sends. Fails with wrongChainText() otherwise.
    void requireChain(quint64 expected, std::function<void(Result<void>)> done);
    // The node's transaction hash, "0x" + 64 lower-case hex digits. Before the client's first
    // transaction it asks the node's eth_chainId once (the answer is kept for later sends) and
    // sends nothing when the chain id of the signed transaction differs, when the transaction
    // is not a legacy one signed under EIP-155, or when eth_chainId fails (that failure is
    // passed on).
    void sendRawTransaction(const QByteArray &raw, std::function<void(Result<QString>)> done);
    // Signs for `chainId` (EIP-155) and sends, after the same chain check (made first, before
    // the nonce is asked). An unset nonce is taken from getTransactionCount of the key's
    // address.
    void sendTransaction(chain::LegacyTransaction tx, const wallet::PrivateKey &key, quint64 chainId,
                         std::function<void(Result<QString>)> done);
    // Empty optional while the transaction has no receipt yet.
    void getTransactionReceipt(const QString &txHash, std::function<void(Result<std::optional<Receipt>>)> done);
    void getTransactionReceiptRaw(const QString &txHash, std::function<void(Result<QJsonValue>)> done);
    void getLogs(const LogFilter &filter, std::function<void(Result<QList<Log>>)> done);

    // Installs a filter and polls it every pollInterval. Logs are delivered one by one in the
    // node's order. A failed poll goes to onError and polling goes on. When the node no
    // longer knows the filter ("filter not found", e.g. it expired or another backend
    // answered) that error goes to onError and the filter is installed again at the next
    // tick; logs emitted in between may be missed. When the first eth_newFilter fails,
    // the error goes to onError and the subscription ends (isActive() turns false).
    std::shared_ptr<LogSubscription> subscribeLogs(const LogFilter &filter, std::function<void(const Log &)> onLog,
                                                   std::function<void(const Error &)> onError = {});

    // Aborts every request in flight and cancels every subscription (their filters are
    // uninstalled best-effort). No callback runs afterwards; later calls do nothing.
    void close();
    bool isClosed() const { return m_closed; }

    // JSON forms used on the wire (exposed for tests).
    static QJsonObject callObject(const CallRequest &req);
    static QJsonObject filterObject(const LogFilter &filter);

private:
    struct Pending;
    class Subscription;
    friend class Subscription;

    void post(std::function<void()> fn);
    // Sends one request; `done` gets the parsed answer. `tracked` requests are aborted by
    // close(); untracked ones (uninstalling filters) are left to finish. A tracked read is
    // sent again after a transient fault; `attempt` counts the sends so far (0: the first).
    void send(const QString &method, const QJsonArray &params, std::function<void(Result<QJsonValue>)> done,
              bool tracked = true, int attempt = 0);
    void onFinished(qint64 id);
    // Sends the read of `p` again after `wait`, on the client's clock.
    void scheduleRetry(Pending &p, std::chrono::milliseconds wait);
    // The node's chain id, asked once per client: concurrent callers share one request; a
    // failed request is not kept, so the next caller asks again.
    void checkedChainId(std::function<void(Result<quint64>)> done);
    void sendRawUnchecked(const QByteArray &raw, std::function<void(Result<QString>)> done);
    void signAndSend(chain::LegacyTransaction tx, const wallet::PrivateKey &key, quint64 chainId,
                     std::function<void(Result<QString>)> done);

    QUrl m_url;
    ClientOptions m_opt;
    Clock *m_clock;
    QNetworkAccessManager *m_nam;
    QSslConfiguration m_ssl;
    QString m_urlError;
    qint64 m_nextId = 1;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive;
    QHash<qint64, Pending *> m_pending;
    // Reads waiting to be sent again, cancelled by close().
    QHash<quint64, std::shared_ptr<Timer>> m_retryWaits;
    quint64 m_nextRetryWait = 0;
    QList<std::shared_ptr<Subscription>> m_subs;
    std::optional<quint64> m_nodeChainId;
    bool m_askingChainId = false;
    QList<std::function<void(Result<quint64>)>> m_chainIdWaiters;
};

// Error text when a transaction's chain id differs from the node's.
QString wrongChainText(quint64 nodeChainId, quint64 expected);

// Parses one JSON-RPC answer body for the request with id `id`: the "result" member, or the
// failure text described above. Pure; never throws; bounded work on any input.
Result<QJsonValue> parseResponse(QByteArrayView body, qint64 id);

// A text from the node made fit for a failure text: control and format characters turned into
// spaces (runs collapsed), then cut to `maxChars` characters plus "...".
QString cleanNodeText(const QString &text, qsizetype maxChars = 200);

// Typed readers of "result" values (exposed for tests).
Result<chain::u256> readQuantity(const QJsonValue &v, const QString &what);
Result<QByteArray> readData(const QJsonValue &v, const QString &what);
Result<Log> readLog(const QJsonValue &v);
Result<QList<Log>> readLogs(const QJsonValue &v);
Result<std::optional<Receipt>> readReceipt(const QJsonValue &v);

} // namespace zumbelo::rpc

/*
 * Talks JSON-RPC over HTTPS to an Ethereum node and turns the answers into checked values or
 * failure texts. The typed calls go through send(), which keeps a Pending per request until
 * onFinished() takes it, reads the answer and either schedules a retry or runs the callback.
 * sendRawTransaction() and sendTransaction() first compare the node's chain with the
 * transaction's. Log subscriptions poll a filter on the node and stay in m_subs until they are
 * cancelled, closed or fail their first install. After close() the callbacks of open requests no
 * longer run, and only filter removals are still sent.
 */
#include "rpc/client.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "wallet/keys.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>

#include <utility>

namespace zumbelo::rpc {

namespace {

// Longest piece of node text (error message, reason, odd JSON) kept in a failure text.
constexpr qsizetype kMaxNodeText = 200;

QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return QStringLiteral("nothing");
}

QString bounded(const QString &s) { return cleanNodeText(s, kMaxNodeText); }

QString compactJson(const QJsonValue &v)
{
    // QJsonDocument holds only an array or an object at its top, so the value is wrapped in an
    // array and the two brackets are cut off again: 5 becomes "[5]" and then "5".
    QJsonArray wrap{v};
    QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    text = text.mid(1, text.size() - 2);
    return bounded(QString::fromUtf8(text));
}

Error formatError(const QString &what) { return Error{QStringLiteral("FormatException: ") + what}; }

// The reason of revert data encoded as Error(string), when that is what it is.
std::optional<QString> revertReason(const QJsonValue &data)
{
    // Bounds the work on data chosen by the node: "0x" plus two hex digits for each of 65536 bytes
    // makes 131074 characters, and longer data is treated as having no reason.
    if (!data.isString() || data.toString().size() > 2 + 2 * 64 * 1024)
        return std::nullopt;
    auto raw = chain::fromHex(data.toString());
    if (!raw)
        return std::nullopt;
    return chain::decodeRevertReason(*raw);
}

// "JSON-RPC error <code>: <message>" from the "error" member of an answer.
QString rpcErrorText(const QJsonValue &error)
{
    if (error.isString())
        return QStringLiteral("JSON-RPC error: ") + bounded(error.toString());
    if (!error.isObject())
        return QStringLiteral("JSON-RPC error: ") + compactJson(error);
    const QJsonObject e = error.toObject();
    const QJsonValue code = e.value(QLatin1String("code"));
    const QJsonValue message = e.value(QLatin1String("message"));
    QString codeText;
    if (code.isDouble()) {
        const double d = code.toDouble();
        // A whole code is printed without fraction or exponent, so -32005 gives "-32005", the form
        // that the classifiers and the retry test look for. The bound of 1e15 keeps the cast to
        // qint64 in range; 1.5 fails the second test and is printed as a double.
        codeText = (std::abs(d) < 1e15 && d == double(qint64(d))) ? QString::number(qint64(d)) : QString::number(d);
    } else if (code.isString()) {
        codeText = bounded(code.toString());
    }
    QString messageText = message.isString() ? bounded(message.toString())
                        : message.isUndefined() ? QString()
                                                : compactJson(message);
    // Only a bare "execution reverted" gets the reason decoded from the data; a message that
    // already says more is kept. With the reason "hash ya utilizado" the text ends in "execution
    // reverted: hash ya utilizado", which classifyEntryFailure() maps to 3.
    if (messageText.trimmed().compare(QLatin1String("execution reverted"), Qt::CaseInsensitive) == 0) {
        if (auto reason = revertReason(e.value(QLatin1String("data"))))
            messageText = messageText.trimmed() + QStringLiteral(": ") + bounded(*reason);
    }
    if (codeText.isEmpty() && messageText.isEmpty())
        return QStringLiteral("JSON-RPC error: ") + compactJson(error);
    if (codeText.isEmpty())
        return QStringLiteral("JSON-RPC error: ") + messageText;
    return QStringLiteral("JSON-RPC error %1: %2").arg(codeText, messageText);
}

// Accepts the id as a number or as its decimal string, so 7 and "7" both answer request 7; null or
// another type does not.
bool idMatches(const QJsonValue &v, qint64 id)
{
    if (v.isDouble())
        return v.toDouble() == double(id);
    if (v.isString())
        return v.toString() == QString::number(id);
    return false;
}

std::optional<quint64> toU64(const chain::u256 &v)
{
    if (v > chain::u256(std::numeric_limits<quint64>::max()))
        return std::nullopt;
    return static_cast<quint64>(v);
}

// Keeps three cases apart: a missing or null member gives an empty optional, a good quantity its
// value, and a malformed or too large one an error.
Result<std::optional<quint64>> readOptionalU64(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::optional<quint64>{};
    auto q = readQuantity(v, QString::fromLatin1(key));
    if (!q)
        return q.error();
    auto small = toU64(*q);
    if (!small)
        return formatError(QStringLiteral("%1 out of range").arg(QLatin1String(key)));
    return std::optional<quint64>{*small};
}

Result<QString> readOptionalString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return formatError(QStringLiteral("expected a string for %1, got %2").arg(QLatin1String(key), typeName(v)));
    return v.toString();
}

bool isFilterNotFound(const QString &text)
{
    // No colon may stand between the two parts: "JSON-RPC error -32000: filter not found" matches,
    // "filter: block not found" does not. tick() relies on a match to have the filter installed
    // again.
    static const QRegularExpression re(QStringLiteral("filter[^:]*not found"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

QString hostPort(const QUrl &url) { return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(443)); }

QString transportText(QNetworkReply::NetworkError e, const QString &qtText, const QUrl &url,
                      const QList<QSslError> &sslErrors)
{
    const QString at = hostPort(url);
    // Other code depends on these wordings: "SocketException" and "TimeoutException" are fragments
    // the classifiers search for, and isDroppedConnection() compares the closed and reset texts
    // from their start. Rewording one can change the classification and whether a read is sent
    // again.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("SocketException: Connection refused (%1)").arg(at);
    case QNetworkReply::RemoteHostClosedError:
        // Qt reports a reset by the peer and an orderly close alike.
        return QStringLiteral("SocketException: Connection closed before full header was received (%1)").arg(at);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("SocketException: Failed host lookup: '%1'").arg(url.host());
    case QNetworkReply::TimeoutError:
        return QStringLiteral("TimeoutException: the connection timed out (%1)").arg(at);
    case QNetworkReply::SslHandshakeFailedError: {
        QStringList reasons;
        for (const QSslError &s : sslErrors)
            reasons << s.errorString();
        if (reasons.isEmpty())
            reasons << qtText;
        return QStringLiteral("SocketException: TLS handshake failed: %1 (%2)").arg(reasons.join(QLatin1String("; ")), at);
    }
    default:
        break;
    }
    if (qtText.contains(QLatin1String("reset"), Qt::CaseInsensitive))
        return QStringLiteral("SocketException: Connection reset by peer (%1)").arg(at);
    if (qtText.contains(QLatin1String("closed"), Qt::CaseInsensitive))
        return QStringLiteral("SocketException: Connection closed before full header was received (%1)").arg(at);
    return QStringLiteral("SocketException: Network error: %1 (%2)").arg(qtText, at);
}

// A connection the peer closed or reset before the whole answer: the request may be sent again.
bool isDroppedConnection(const QString &text)
{
    return text.startsWith(QLatin1String("SocketException: Connection closed before full header was received"))
        || text.startsWith(QLatin1String("SocketException: Connection reset by peer"));
}

// The wait a Retry-After header asks for, when it gives whole seconds; capped at `cap`.
std::optional<std::chrono::milliseconds> retryAfterWait(const QByteArray &header, std::chrono::milliseconds cap)
{
    const QByteArray v = header.trimmed();
    if (v.isEmpty())
        return std::nullopt;
    // toLongLong() would also take a sign, so the digits are checked one by one; "-1" thus leads
    // to the default backoff.
    for (const char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt; // an HTTP date or anything else: the default backoff
    }
    // At most nine digits reach the multiplication, 999999999 s or 999999999000 ms, which fits
    // easily in 64 bits; longer numbers give the cap unread. Were the cap 10 s, "3" would give
    // 3000 ms and "60" would give 10000 ms.
    if (v.size() > 9)
        return cap;
    return std::min(std::chrono::milliseconds(v.toLongLong() * 1000), cap);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Parsing

QString cleanNodeText(const QString &text, qsizetype maxChars)
{
    // A run of control, format and separator characters becomes one space, or nothing at the
    // start, at the end or beside a real space: "a\r\nb" gives "a b" and "\na\n" gives "a". The
    // result has at most maxChars characters plus the three dots that mark a cut.
    QString out;
    out.reserve(std::min(text.size(), maxChars + 1));
    bool pendingSpace = false;
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:       // \n, \r, \t, ESC, ...
        case QChar::Other_Format:        // bidirectional overrides, zero-width characters
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            pendingSpace = true;
            continue;
        default:
            break;
        }
        if (pendingSpace && !out.isEmpty() && !out.endsWith(QLatin1Char(' ')) && c != QLatin1Char(' '))
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += c;
        if (out.size() > maxChars)
            break;
    }
    if (out.size() > maxChars) {
        out.truncate(maxChars);
        // The cut may fall between the two halves of a surrogate pair; a lone high half would be
        // invalid text, so it is dropped too.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out += QStringLiteral("...");
    }
    return out;
}

Result<QJsonValue> parseResponse(QByteArrayView body, qint64 id)
{
    if (body.trimmed().isEmpty())
        return formatError(QStringLiteral("Unexpected end of input (empty answer)"));
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toByteArray(), &pe);
    if (pe.error != QJsonParseError::NoError)
        return formatError(QStringLiteral("Unexpected character (at character %1): the answer is not JSON (%2)")
                               .arg(pe.offset + 1)
                               .arg(pe.errorString()));
    if (doc.isArray())
        return formatError(QStringLiteral("a list of answers where one answer was due"));
    if (!doc.isObject())
        return formatError(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject o = doc.object();
    const QJsonValue idv = o.value(QLatin1String("id"));
    const QJsonValue error = o.value(QLatin1String("error"));
    // The error is judged before the result, so an answer carrying both counts as a failure; a
    // null error counts as none.
    if (!error.isUndefined() && !error.isNull()) {
        // Errors about a request the node could not read carry a null id.
        if (!idv.isNull() && !idv.isUndefined() && !idMatches(idv, id))
            return formatError(QStringLiteral("answer for request %1, expected %2").arg(compactJson(idv)).arg(id));
        return Error{rpcErrorText(error)};
    }
    // A result must carry the id of this request: a missing or null id, let through for errors
    // above, fails here.
    if (!idMatches(idv, id))
        return formatError(QStringLiteral("answer for request %1, expected %2").arg(compactJson(idv)).arg(id));
    // contains() lets a null result through, which readReceipt() needs, because null there means
    // no receipt yet.
    if (!o.contains(QLatin1String("result")))
        return formatError(QStringLiteral("answer without result or error"));
    return o.value(QLatin1String("result"));
}

Result<chain::u256> readQuantity(const QJsonValue &v, const QString &what)
{
    if (!v.isString())
        return formatError(QStringLiteral("expected a hex quantity for %1, got %2").arg(what, typeName(v)));
    auto q = chain::parseQuantity(v.toString());
    if (!q)
        return formatError(QStringLiteral("invalid quantity for %1: %2").arg(what, q.errorText()));
    return *q;
}

Result<QByteArray> readData(const QJsonValue &v, const QString &what)
{
    if (!v.isString())
        return formatError(QStringLiteral("expected hex data for %1, got %2").arg(what, typeName(v)));
    const QString s = v.toString();
    if (!s.startsWith(QLatin1String("0x")))
        return formatError(QStringLiteral("hex data for %1 without 0x").arg(what));
    auto d = chain::fromHex(s);
    if (!d)
        return formatError(QStringLiteral("invalid hex data for %1: %2").arg(what, d.errorText()));
    return *d;
}

// Address, topics and data must be present and well formed. Block number, log index and
// transaction hash may be missing, as in a log of a pending block, but not malformed. The first
// fault found is returned, so no half-filled Log gets out.
Result<Log> readLog(const QJsonValue &v)
{
    if (!v.isObject())
        return formatError(QStringLiteral("expected a log object, got %1").arg(typeName(v)));
    const QJsonObject o = v.toObject();
    Log log;
    const QJsonValue address = o.value(QLatin1String("address"));
    if (!address.isString())
        return formatError(QStringLiteral("log without address"));
    log.address = address.toString();
    const QJsonValue topics = o.value(QLatin1String("topics"));
    if (!topics.isArray())
        return formatError(QStringLiteral("log without topics"));
    for (const QJsonValue &t : topics.toArray()) {
        auto bytes = readData(t, QStringLiteral("topic"));
        if (!bytes)
            return bytes.error();
        if (bytes->size() != 32)
            return formatError(QStringLiteral("topic of %1 bytes").arg(bytes->size()));
        // The node's own text is stored, not the decoded bytes; decoding served only to check the
        // length of 32 bytes, which is "0x" and 64 hex digits.
        log.topics << t.toString();
    }
    auto data = readData(o.value(QLatin1String("data")), QStringLiteral("log data"));
    if (!data)
        return data.error();
    log.data = *data;
    auto block = readOptionalU64(o, "blockNumber");
    if (!block)
        return block.error();
    log.blockNumber = *block;
    auto index = readOptionalU64(o, "logIndex");
    if (!index)
        return index.error();
    log.logIndex = *index;
    auto tx = readOptionalString(o, "transactionHash");
    if (!tx)
        return tx.error();
    log.transactionHash = *tx;
    return log;
}

// One bad log fails the whole list, so a partial list cannot pass for a complete one. The index in
// the failure text is the position in the node's array, with removed logs counted.
Result<QList<Log>> readLogs(const QJsonValue &v)
{
    if (!v.isArray())
        return formatError(QStringLiteral("expected a list of logs, got %1").arg(typeName(v)));
    QList<Log> logs;
    const QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Logs undone by a reorganisation of the chain are not events that happened.
        if (a[i].isObject() && a[i].toObject().value(QLatin1String("removed")).toBool(false))
            continue;
        auto log = readLog(a[i]);
        if (!log)
            return Error{log.errorText() + QStringLiteral(" (log %1)").arg(i)};
        logs << std::move(*log);
    }
    return logs;
}

Result<std::optional<Receipt>> readReceipt(const QJsonValue &v)
{
    // Null is the node's answer when it has no receipt, as for a transaction not mined yet; it
    // gives an empty optional and not an error.
    if (v.isNull())
        return std::optional<Receipt>{};
    if (!v.isObject())
        return formatError(QStringLiteral("expected a receipt object, got %1").arg(typeName(v)));
    const QJsonObject o = v.toObject();
    Receipt r;
    r.raw = o;
    const QJsonValue status = o.value(QLatin1String("status"));
    // A missing status leaves r.status unassigned. One that is present must be 0 or 1: 0x1 gives
    // true, 0x0 gives false and 0x2 is an error.
    if (!status.isUndefined() && !status.isNull()) {
        auto s = readQuantity(status, QStringLiteral("status"));
        if (!s)
            return s.error();
        if (*s > 1)
            return formatError(QStringLiteral("receipt status %1").arg(status.toString()));
        r.status = (*s == 1);
    }
    auto block = readOptionalU64(o, "blockNumber");
    if (!block)
        return block.error();
    r.blockNumber = *block;
    auto tx = readOptionalString(o, "transactionHash");
    if (!tx)
        return tx.error();
    r.transactionHash = *tx;
    auto created = readOptionalString(o, "contractAddress");
    if (!created)
        return created.error();
    r.contractAddress = created->toLower();
    return std::optional<Receipt>{std::move(r)};
}

// ---------------------------------------------------------------------------------------
// Client

struct RpcClient::Pending {
    // Parent of the timer and deleted through deleteLater(), so deleting a Pending frees neither
    // of the two.
    QNetworkReply *reply = nullptr;
    QTimer *timer = nullptr;
    qint64 id = 0;
    // Empty unless the request may be retried; onFinished() takes an empty method as a ban on
    // retries.
    QString method;
    QJsonArray params;
    int attempt = 0;
    // False for filter removals, which may be sent and left to finish after close() and whose
    // outcome is not reported.
    bool tracked = true;
    bool timedOut = false;
    bool tooLarge = false;
    QList<QSslError> sslErrors;
    std::function<void(Result<QJsonValue>)> done;
};

// Follows the logs of one filter by polling the node. install() creates the filter and, the first
// time, the periodic timer; each tick() then polls or, when the node has lost the filter, installs
// a new one. m_subs and the caller share ownership, so dropping the caller's handle does not end
// the polling, while cancel() does. The request callbacks hold weak pointers, so a late answer may
// find the object gone.
class RpcClient::Subscription final : public LogSubscription, public std::enable_shared_from_this<Subscription> {
public:
    Subscription(RpcClient *c, LogFilter f, std::function<void(const Log &)> onLog,
                 std::function<void(const Error &)> onError)
        : client(c), filter(std::move(f)), onLog(std::move(onLog)), onError(std::move(onError))
    {
    }

    void cancel() override { stop(true); }
    bool isActive() const override { return active && client && !client->m_closed; }
    QString filterId() const override { return id; }

    void stop(bool unregister)
    {
        if (!active)
            return;
        active = false;
        if (timer)
            timer->cancel();
        timer.reset();
        // Sent untracked, so that it also goes out when close() calls this with m_closed already
        // set. During the first install the id is still empty; if the subscription is cancelled
        // then, the install callback removes the filter.
        if (client && !id.isEmpty())
            client->send(QStringLiteral("eth_uninstallFilter"), QJsonArray{id}, {}, false);
        id.clear();
        if (unregister && client) {
            // The list may hold the last other reference, so this one keeps the object alive until
            // removeIf() has returned. close() passes false because it has emptied the list
            // itself.
            auto self = shared_from_this();
            client->m_subs.removeIf([this](const auto &s) { return s.get() == this; });
        }
    }

    void install(bool first)
    {
        installing = true;
        std::weak_ptr<Subscription> weak = shared_from_this();
        QPointer<RpcClient> c = client;
        client->send(QStringLiteral("eth_newFilter"), QJsonArray{RpcClient::filterObject(filter)},
                     [weak, c, first](Result<QJsonValue> r) {
                         auto s = weak.lock();
                         if (!s || !s->active) {
                             // Cancelled while installing: remove what the node made.
                             if (r && r->isString() && c && !c->m_closed)
                                 c->send(QStringLiteral("eth_uninstallFilter"), QJsonArray{r->toString()}, {}, false);
                             return;
                         }
                         s->installing = false;
                         if (r && (!r->isString() || r->toString().isEmpty()))
                             r = formatError(QStringLiteral("expected a filter id, got %1").arg(typeName(*r)));
                         if (!r) {
                             // A failed first install ends the subscription before onError runs. A
                             // failed later one leaves it active with an empty id, so the next
                             // tick tries again.
                             if (first) {
                                 s->stop(true);
                             }
                             if (s->onError)
                                 s->onError(r.error());
                             return;
                         }
                         s->id = r->toString();
                         // Started once, after the first filter exists, so the first poll comes
                         // one pollInterval later; a later install keeps the running timer. The
                         // subscription owns the timer, whose callback holds a weak pointer
                         // because a strong one would make the two keep each other alive.
                         if (first && s->client) {
                             std::weak_ptr<Subscription> w = s;
                             s->timer = s->client->m_clock->periodic(s->client->m_opt.pollInterval, s->client,
                                                                     [w] {
                                                                         if (auto t = w.lock())
                                                                             t->tick();
                                                                     });
                         }
                     });
    }

    void tick()
    {
        // Keeps installs and polls from overlapping: a tick that falls into a slow request is
        // dropped, not queued.
        if (!isActive() || installing || polling)
            return;
        if (id.isEmpty()) {
            install(false);
            return;
        }
        polling = true;
        std::weak_ptr<Subscription> weak = shared_from_this();
        const QString polled = id;
        client->send(QStringLiteral("eth_getFilterChanges"), QJsonArray{id}, [weak, polled](Result<QJsonValue> r) {
            auto s = weak.lock();
            if (!s)
                return;
            // Reset before the returns below, since a flag left set would make later ticks return
            // at once.
            s->polling = false;
            if (!s->isActive())
                return;
            if (!r) {
                if (isFilterNotFound(r.errorText()) && s->id == polled)
                    s->id.clear(); // installed again at the next tick
                if (s->onError)
                    s->onError(r.error());
                return;
            }
            if (!r->isArray()) {
                if (s->onError)
                    s->onError(formatError(QStringLiteral("expected a list of logs, got %1").arg(typeName(*r))));
                return;
            }
            // Unlike in readLogs(), a bad log does not hold back the others: the node hands out
            // filter changes once, so the good logs are delivered and the first fault is reported
            // after them.
            std::optional<Error> bad;
            for (const QJsonValue &v : r->toArray()) {
                // onLog may cancel the subscription or close the client, so this is asked again
                // before each entry and the rest is dropped.
                if (!s->isActive())
                    return;
                if (v.isObject() && v.toObject().value(QLatin1String("removed")).toBool(false))
                    continue;
                auto log = readLog(v);
                if (!log) {
                    if (!bad)
                        bad = log.error();
                    continue;
                }
                if (s->onLog)
                    s->onLog(*log);
            }
            if (bad && s->isActive() && s->onError)
                s->onError(*bad);
        });
    }

    QPointer<RpcClient> client;
    LogFilter filter;
    std::function<void(const Log &)> onLog;
    std::function<void(const Error &)> onError;
    QString id;
    bool active = true;
    bool installing = false;
    bool polling = false;
    std::shared_ptr<Timer> timer;
};

// A bad URL does not fail here: the text is kept in m_urlError and send() answers with it instead
// of contacting a node. Without a clock in the options the system clock is used; it drives the
// retry waits and the polling, while request time-outs run on a QTimer.
RpcClient::RpcClient(const QUrl &url, ClientOptions options, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_opt(std::move(options))
    , m_clock(m_opt.clock ? m_opt.clock : &Clock::system())
    , m_nam(new QNetworkAccessManager(this))
{
    // A redirect is answered as a failure, never followed: an endpoint must not be able to
    // send our requests (signed transactions included) to another host.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        m_urlError = QStringLiteral("RPC debe usar HTTPS y tener un host válido");
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // setCaCertificates also turns off Qt's loading of system roots on demand, so with
    // extraCaCertificatesOnly the list below is all the client trusts.
    if (m_opt.extraCaCertificatesOnly) {
        m_ssl.setCaCertificates(m_opt.extraCaCertificates);
    } else if (!m_opt.extraCaCertificates.isEmpty()) {
        QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
        cas += m_opt.extraCaCertificates;
        m_ssl.setCaCertificates(cas);
    }
}

RpcClient::~RpcClient()
{
    // Drops the tracked requests, so what m_pending still holds afterwards are untracked filter
    // removals.
    close();
    // Filters being uninstalled may finish after the client is gone: let the network
    // manager outlive it for a moment instead of cutting them off.
    bool detached = false;
    for (Pending *p : std::as_const(m_pending)) {
        QObject::disconnect(p->reply, nullptr, this, nullptr);
        detached = true;
        delete p;
    }
    m_pending.clear();
    if (detached) {
        m_nam->setParent(nullptr);
        // A time-out of 20000 ms gives 5000 ms here; one of 3000 ms stays 3000 ms.
        QTimer::singleShot(std::min<qint64>(m_opt.timeout.count(), 5000), m_nam, &QObject::deleteLater);
    }
}

QUrl RpcClient::url() const { return m_url; }

void RpcClient::post(std::function<void()> fn)
{
    // Runs fn from the event loop, so that a result known at once still reaches the callback after
    // the caller has returned, like an answer from the network. Nothing runs if the client is
    // closed or destroyed in between.
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (!m_closed)
                fn();
        },
        Qt::QueuedConnection);
}

// Names the methods that may be repeated. eth_sendRawTransaction and eth_newFilter are left out: a
// lost answer does not show whether the node acted, so sending again could submit twice or leave a
// second filter behind. A new method is sent once until it is added here.
bool RpcClient::isRetriedRead(const QString &method)
{
    static const QStringList reads{
        QStringLiteral("eth_call"),           QStringLiteral("eth_getBalance"),
        QStringLiteral("eth_chainId"),        QStringLiteral("eth_gasPrice"),
        QStringLiteral("eth_estimateGas"),    QStringLiteral("eth_getTransactionCount"),
        QStringLiteral("eth_getTransactionReceipt"), QStringLiteral("eth_getLogs"),
        QStringLiteral("eth_getFilterChanges"), QStringLiteral("eth_blockNumber"),
    };
    return reads.contains(method);
}

// Sends one attempt of a request. The id in the body is also the key in m_pending, and a retry
// gets a new one. With `tracked` false the request goes out even after close() and its outcome is
// not reported; `attempt` counts the repeats already made.
void RpcClient::send(const QString &method, const QJsonArray &params, std::function<void(Result<QJsonValue>)> done,
                     bool tracked, int attempt)
{
    if (m_closed && tracked)
        return;
    const qint64 id = m_nextId++;
    if (!m_urlError.isEmpty()) {
        // The observer hears of the fault before the callback does, in the same order as in
        // onFinished().
        if (done)
            post([done = std::move(done), text = m_urlError, observe = m_opt.onOutcome] {
                if (observe)
                    observe(text);
                done(Error{text});
            });
        return;
    }
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("params"), params}};
    QNetworkRequest req(m_url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setSslConfiguration(m_ssl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto *p = new Pending;
    p->id = id;
    p->tracked = tracked;
    p->attempt = attempt;
    if (tracked && done && isRetriedRead(method)) {
        // Kept only where a retry may need them.
        p->method = method;
        p->params = params;
    }
    p->done = std::move(done);
    p->reply = m_nam->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A child of the reply, so it is deleted together with it; nothing else deletes the timer.
    p->timer = new QTimer(p->reply);
    p->timer->setSingleShot(true);
    m_pending.insert(id, p);

    // Every path ends in onFinished(id), which acts once: the first of finished, time-out
    // or size limit wins and the others find the id gone.
    QNetworkReply *reply = p->reply;
    connect(p->timer, &QTimer::timeout, this, [this, id] {
        if (Pending *q = m_pending.value(id)) {
            q->timedOut = true;
            onFinished(id);
        }
    });
    // Refuses by the announced Content-Length, before the body is loaded; an answer without that
    // header is caught by the progress count below.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] {
        Pending *q = m_pending.value(id);
        if (!q)
            return;
        bool ok = false;
        const qint64 length = q->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && length > m_opt.maxResponseBytes) {
            q->tooLarge = true;
            onFinished(id);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, id](qint64 received, qint64) {
        Pending *q = m_pending.value(id);
        if (q && received > m_opt.maxResponseBytes) {
            q->tooLarge = true;
            onFinished(id);
        }
    });
    // Only collects the faults for transportText(). ignoreSslErrors() is not called, so the
    // handshake still fails.
    connect(reply, &QNetworkReply::sslErrors, this, [this, id](const QList<QSslError> &errors) {
        if (Pending *q = m_pending.value(id))
            q->sslErrors += errors;
    });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
    // Covers the whole exchange of one attempt, so a retried read can last longer than
    // m_opt.timeout in all.
    p->timer->start(m_opt.timeout);
}

void RpcClient::onFinished(qint64 id)
{
    Pending *p = m_pending.take(id);
    if (!p)
        return;
    QNetworkReply *r = p->reply;
    // The signals are cut before abort(), which emits finished while it runs.
    QObject::disconnect(r, nullptr, this, nullptr);
    QObject::disconnect(p->timer, nullptr, this, nullptr);
    p->timer->stop();
    if (p->timedOut || p->tooLarge)
        r->abort();
    r->deleteLater();

    const QString at = hostPort(m_url);
    Result<QJsonValue> result = QJsonValue();
    // A fault that may pass: a read that met one is sent again (see the header).
    bool transient = false;
    // Valid once the head of an HTTP answer has arrived; without it the request failed below HTTP
    // and Qt's error code is used. The time-out and size flags are judged first, because a status
    // may be present in those cases too.
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (p->timedOut) {
        result = Error{QStringLiteral("TimeoutException: no answer from the RPC within %1 ms (%2)")
                           .arg(m_opt.timeout.count())
                           .arg(at)};
    } else if (p->tooLarge) {
        result = Error{QStringLiteral("Answer too large: more than %1 bytes (%2)").arg(m_opt.maxResponseBytes).arg(at)};
    } else if (status.isValid()) {
        const int code = status.toInt();
        // Sized from what arrived: read(limit) would first reserve the whole limit (4 MiB) for
        // every answer.
        const bool overLimit = r->bytesAvailable() > m_opt.maxResponseBytes;
        const QByteArray body = overLimit ? QByteArray() : r->readAll();
        if (overLimit) {
            result = Error{QStringLiteral("Answer too large: more than %1 bytes (%2)").arg(m_opt.maxResponseBytes).arg(at)};
        } else if (code >= 200 && code < 300) {
            result = parseResponse(body, p->id);
            // Among answers with a 2xx status only the node's -32005 counts as passing; the colon
            // keeps a longer code such as -320051 from matching.
            transient = !result && result.errorText().startsWith(QLatin1String("JSON-RPC error -32005:"));
        } else if (code >= 300 && code < 400) {
            // Named as a connection failure: the endpoint did not answer from where it was asked.
            result = Error{QStringLiteral("SocketException: Redirect refused (HTTP %1 at %2; redirects are not followed)")
                               .arg(code)
                               .arg(at)};
        } else {
            // Name the status; keep the node's own error when the body carries one.
            QString text = code == 429 ? QStringLiteral("HTTP 429: Too many requests")
                                       : QStringLiteral("HTTP %1: %2").arg(code).arg(cleanNodeText(
                                             r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), 100));
            // A body that is not a JSON object leaves only the status in the text. With status
            // 503, reason "Service Unavailable" and an error of code -32000 and message "busy", it
            // reads "HTTP 503: Service Unavailable (JSON-RPC error -32000: busy)".
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            const QJsonValue error = doc.isObject() ? doc.object().value(QLatin1String("error")) : QJsonValue();
            if (!error.isUndefined() && !error.isNull())
                text += QStringLiteral(" (") + rpcErrorText(error) + QStringLiteral(")");
            result = Error{text.trimmed()};
            transient = code == 429 || (code >= 500 && code < 600);
        }
    } else {
        result = Error{transportText(r->error(), r->errorString(), m_url, p->sslErrors)};
        transient = isDroppedConnection(result.errorText());
    }

    // Only a tracked read with a callback has a method kept, so only such a request qualifies. An
    // attempt that is repeated is not reported to onOutcome; the final one is.
    if (transient && !p->method.isEmpty() && p->attempt < kMaxRetries && !m_closed && p->done) {
        const auto wait = retryAfterWait(r->rawHeader("Retry-After"), kMaxRetryAfter);
        // A usable Retry-After wins over the backoff table. The attempt number is the index there,
        // so the table needs an entry for each attempt below kMaxRetries.
        scheduleRetry(*p, wait.value_or(kRetryBackoff[p->attempt]));
        delete p;
        return;
    }

    // What is still needed is taken out and the Pending freed before the callback runs, because
    // that may close or destroy the client.
    auto done = std::move(p->done);
    const bool tracked = p->tracked;
    delete p;
    if (m_closed || !done || !tracked)
        return;
    if (m_opt.onOutcome)
        m_opt.onOutcome(result ? QString() : result.errorText());
    done(std::move(result)); // last: the callback may destroy this client
}

// Holds a request back until its wait is over, then sends it with the attempt count raised by one.
// Meanwhile it is in m_retryWaits and not in m_pending; the key lets the timer remove its own
// entry, and close() cancels the timers it finds there.
void RpcClient::scheduleRetry(Pending &p, std::chrono::milliseconds wait)
{
    const quint64 key = m_nextRetryWait++;
    m_retryWaits.insert(key, m_clock->singleShot(wait, this, [this, key, method = std::move(p.method),
                                                               params = std::move(p.params), done = std::move(p.done),
                                                               attempt = p.attempt + 1]() mutable {
                            if (!m_retryWaits.remove(key) || m_closed)
                                return;
                            send(method, params, std::move(done), true, attempt);
                        }));
}

void RpcClient::close()
{
    if (m_closed)
        return;
    // Set before the steps below, so code they run, such as stop(), already sees a closed client.
    m_closed = true;
    m_chainIdWaiters.clear();
    const auto waits = std::exchange(m_retryWaits, {});
    for (const auto &w : waits)
        w->cancel();
    // A copy is walked because the loop removes entries from m_pending. The callbacks of the
    // tracked requests are deleted without being run.
    const auto pending = m_pending;
    for (Pending *p : pending) {
        if (!p->tracked)
            continue;
        m_pending.remove(p->id);
        QObject::disconnect(p->reply, nullptr, this, nullptr);
        QObject::disconnect(p->timer, nullptr, this, nullptr);
        p->reply->abort();
        p->reply->deleteLater();
        delete p;
    }
    // Copied and emptied first; stop(false) then leaves m_subs alone but may still send an
    // untracked filter removal.
    const auto subs = m_subs;
    m_subs.clear();
    for (const auto &s : subs)
        s->stop(false);
}

void RpcClient::request(const QString &method, const QJsonArray &params, std::function<void(Result<QJsonValue>)> done)
{
    send(method, params, std::move(done));
}

namespace {

// Adapts a typed callback to send(): an error passes through untouched, and a result goes through
// `read`, whose own failure reaches the callback in the same way. `done` is called without a test,
// so it must not be empty.
template <typename T, typename Reader>
std::function<void(Result<QJsonValue>)> typed(std::function<void(Result<T>)> done, Reader read)
{
    return [done = std::move(done), read = std::move(read)](Result<QJsonValue> r) {
        if (!r) {
            done(r.error());
            return;
        }
        done(read(*r));
    };
}

} // namespace

// Empty addresses are left out, but the data member is written even for empty data. A value that
// is set is sent even if it is zero; only an unset one is omitted.
QJsonObject RpcClient::callObject(const CallRequest &req)
{
    QJsonObject o;
    if (!req.from.isEmpty())
        o.insert(QStringLiteral("from"), req.from);
    if (!req.to.isEmpty())
        o.insert(QStringLiteral("to"), req.to);
    o.insert(QStringLiteral("data"), chain::toHex(req.data));
    if (req.value)
        o.insert(QStringLiteral("value"), chain::toQuantity(*req.value));
    return o;
}

QJsonObject RpcClient::filterObject(const LogFilter &filter)
{
    QJsonObject o;
    if (!filter.address.isEmpty())
        o.insert(QStringLiteral("address"), filter.address);
    // Topics are matched by position, so an unset one must stay in the list as null, which means
    // any value: unset followed by A gives [null, A] and looks for A in second place.
    QJsonArray topics;
    for (const auto &t : filter.topics)
        topics.append(t ? QJsonValue(*t) : QJsonValue(QJsonValue::Null));
    if (!topics.isEmpty())
        o.insert(QStringLiteral("topics"), topics);
    if (filter.fromBlock)
        o.insert(QStringLiteral("fromBlock"), chain::toQuantity(chain::u256(*filter.fromBlock)));
    if (filter.toBlock)
        o.insert(QStringLiteral("toBlock"), chain::toQuantity(chain::u256(*filter.toBlock)));
    return o;
}

void RpcClient::getBalance(const QString &address, std::function<void(Result<chain::u256>)> done)
{
    send(QStringLiteral("eth_getBalance"), QJsonArray{address, QStringLiteral("latest")},
         typed(std::move(done), [](const QJsonValue &v) { return readQuantity(v, QStringLiteral("eth_getBalance")); }));
}

void RpcClient::gasPrice(std::function<void(Result<chain::u256>)> done)
{
    send(QStringLiteral("eth_gasPrice"), QJsonArray{},
         typed(std::move(done), [](const QJsonValue &v) { return readQuantity(v, QStringLiteral("eth_gasPrice")); }));
}

void RpcClient::estimateGas(const CallRequest &req, std::function<void(Result<chain::u256>)> done)
{
    send(QStringLiteral("eth_estimateGas"), QJsonArray{callObject(req)},
         typed(std::move(done), [](const QJsonValue &v) { return readQuantity(v, QStringLiteral("eth_estimateGas")); }));
}

void RpcClient::getTransactionCount(const QString &address, std::function<void(Result<chain::u256>)> done)
{
    // "pending" also counts transactions waiting in the node's pool, so the result can serve as
    // the next nonce in signAndSend(). With five mined and two waiting it is 7, while
    // getMinedTransactionCount() gives 5.
    send(QStringLiteral("eth_getTransactionCount"), QJsonArray{address, QStringLiteral("pending")},
         typed(std::move(done),
               [](const QJsonValue &v) { return readQuantity(v, QStringLiteral("eth_getTransactionCount")); }));
}

void RpcClient::getMinedTransactionCount(const QString &address, std::function<void(Result<chain::u256>)> done)
{
    send(QStringLiteral("eth_getTransactionCount"), QJsonArray{address, QStringLiteral("latest")},
         typed(std::move(done),
               [](const QJsonValue &v) { return readQuantity(v, QStringLiteral("eth_getTransactionCount")); }));
}

void RpcClient::blockNumber(std::function<void(Result<quint64>)> done)
{
    send(QStringLiteral("eth_blockNumber"), QJsonArray{}, typed(std::move(done), [](const QJsonValue &v) -> Result<quint64> {
             auto q = readQuantity(v, QStringLiteral("eth_blockNumber"));
             if (!q)
                 return q.error();
             auto n = toU64(*q);
             if (!n)
                 return formatError(QStringLiteral("block number out of range"));
             return *n;
         }));
}

void RpcClient::call(const CallRequest &req, std::function<void(Result<QByteArray>)> done)
{
    send(QStringLiteral("eth_call"), QJsonArray{callObject(req), QStringLiteral("latest")},
         typed(std::move(done), [](const QJsonValue &v) { return readData(v, QStringLiteral("eth_call")); }));
}

// The text says that nothing was sent, so it fits only where the transaction has not left yet, as
// in the uses below.
QString wrongChainText(quint64 nodeChainId, quint64 expected)
{
    return QStringLiteral("El RPC pertenece a otra red (chain id %1, se esperaba %2): no se envió la transacción.")
        .arg(nodeChainId)
        .arg(expected);
}

void RpcClient::chainId(std::function<void(Result<quint64>)> done)
{
    send(QStringLiteral("eth_chainId"), QJsonArray{}, typed(std::move(done), [](const QJsonValue &v) -> Result<quint64> {
             auto q = readQuantity(v, QStringLiteral("eth_chainId"));
             if (!q)
                 return q.error();
             auto n = toU64(*q);
             if (!n)
                 return formatError(QStringLiteral("chain id out of range"));
             return *n;
         }));
}

// Gives the node's chain id, which is stored after the first success. The first caller starts the
// request, callers that come while it is open join m_chainIdWaiters, and later ones get the stored
// id through post(). A failure goes to those then waiting and is not stored, so the next call asks
// again.
void RpcClient::checkedChainId(std::function<void(Result<quint64>)> done)
{
    if (m_nodeChainId) {
        post([this, done = std::move(done)] { done(*m_nodeChainId); });
        return;
    }
    m_chainIdWaiters.append(std::move(done));
    if (m_askingChainId)
        return;
    m_askingChainId = true;
    chainId([this](Result<quint64> r) {
        m_askingChainId = false;
        if (r)
            m_nodeChainId = *r;
        // Emptied before the callbacks run, so one that calls checkedChainId() again after a
        // failure starts a fresh request instead of changing the list being walked.
        const auto waiters = std::exchange(m_chainIdWaiters, {});
        QPointer<RpcClient> self(this);
        for (const auto &w : waiters) {
            if (!self || self->m_closed)
                return; // a completion closed or destroyed the client
            w(r);
        }
    });
}

// Success carries no value. A failure to learn the id is passed on as it is, which keeps it apart
// from the wrong-chain error.
void RpcClient::requireChain(quint64 expected, std::function<void(Result<void>)> done)
{
    checkedChainId([expected, done = std::move(done)](Result<quint64> node) {
        if (!node)
            done(node.error());
        else if (*node != expected)
            done(Error{wrongChainText(*node, expected)});
        else
            done(Result<void>());
    });
}

void RpcClient::sendRawTransaction(const QByteArray &raw, std::function<void(Result<QString>)> done)
{
    auto decoded = chain::decodeLegacyTransaction(raw);
    // The chain id comes from the signed bytes, not from the caller. A signature that names no
    // chain cannot be compared with the node's, so it is refused without asking the node.
    if (!decoded || !decoded->chainId) {
        const QString why = decoded ? QStringLiteral("la firma no indica la red (sin EIP-155)") : decoded.errorText();
        post([done = std::move(done), why] {
            done(Error{QStringLiteral("No se envió la transacción: %1").arg(why)});
        });
        return;
    }
    const quint64 txChainId = *decoded->chainId;
    checkedChainId([this, raw, txChainId, done = std::move(done)](Result<quint64> node) mutable {
        if (!node) {
            done(node.error());
            return;
        }
        if (*node != txChainId) {
            done(Error{wrongChainText(*node, txChainId)});
            return;
        }
        sendRawUnchecked(raw, std::move(done));
    });
}

// The caller must have compared the chain ids already. The method is not retried, so a time-out or
// a dropped connection leaves open whether the node took the transaction.
void RpcClient::sendRawUnchecked(const QByteArray &raw, std::function<void(Result<QString>)> done)
{
    send(QStringLiteral("eth_sendRawTransaction"), QJsonArray{chain::toHex(raw)},
         typed(std::move(done), [](const QJsonValue &v) -> Result<QString> {
             auto d = readData(v, QStringLiteral("eth_sendRawTransaction"));
             if (!d)
                 return d.error();
             if (d->size() != 32)
                 return formatError(QStringLiteral("transaction hash of %1 bytes").arg(d->size()));
             return chain::toHex(*d);
         }));
}

// Runs in order: chain check, nonce if unset, signature, sendRawTransaction(). Checking first
// means that nothing is signed when the node is on another chain; sendRawTransaction() then
// compares again with the stored id, without a new request.
void RpcClient::sendTransaction(chain::LegacyTransaction tx, const wallet::PrivateKey &key, quint64 chainId,
                                std::function<void(Result<QString>)> done)
{
    // The caller's key may be gone when the answer comes, so the callback owns a copy; through the
    // shared pointer, copies of the callback use one key object.
    auto signer = std::make_shared<wallet::PrivateKey>(key);
    checkedChainId([this, tx = std::move(tx), signer, chainId, done = std::move(done)](Result<quint64> node) mutable {
        if (!node) {
            done(node.error());
            return;
        }
        if (*node != chainId) {
            done(Error{wrongChainText(*node, chainId)});
            return;
        }
        signAndSend(std::move(tx), *signer, chainId, std::move(done));
    });
}

void RpcClient::signAndSend(chain::LegacyTransaction tx, const wallet::PrivateKey &key, quint64 chainId,
                            std::function<void(Result<QString>)> done)
{
    // A nonce set by the caller is used as it is; otherwise the node's pending count for the key's
    // address becomes the nonce.
    if (tx.nonce) {
        auto raw = chain::signLegacyTransaction(tx, chainId, key);
        if (!raw) {
            post([done = std::move(done), e = raw.error()] { done(e); });
            return;
        }
        sendRawTransaction(*raw, std::move(done));
        return;
    }
    auto signer = std::make_shared<wallet::PrivateKey>(key);
    getTransactionCount(key.address(), [this, tx = std::move(tx), signer, chainId,
                                        done = std::move(done)](Result<chain::u256> nonce) mutable {
        if (!nonce) {
            done(nonce.error());
            return;
        }
        tx.nonce = *nonce;
        auto raw = chain::signLegacyTransaction(tx, chainId, *signer);
        // Drops this callback's hold on the key as soon as the signature has been tried.
        signer.reset();
        if (!raw) {
            done(raw.error());
            return;
        }
        sendRawTransaction(*raw, std::move(done));
    });
}

void RpcClient::getTransactionReceipt(const QString &txHash, std::function<void(Result<std::optional<Receipt>>)> done)
{
    send(QStringLiteral("eth_getTransactionReceipt"), QJsonArray{txHash},
         typed(std::move(done), [](const QJsonValue &v) { return readReceipt(v); }));
}

// Unlike getTransactionReceipt(), this leaves the result unread: a missing receipt arrives as JSON
// null and the shape is not checked.
void RpcClient::getTransactionReceiptRaw(const QString &txHash, std::function<void(Result<QJsonValue>)> done)
{
    send(QStringLiteral("eth_getTransactionReceipt"), QJsonArray{txHash}, std::move(done));
}

void RpcClient::getLogs(const LogFilter &filter, std::function<void(Result<QList<Log>>)> done)
{
    send(QStringLiteral("eth_getLogs"), QJsonArray{filterObject(filter)},
         typed(std::move(done), [](const QJsonValue &v) { return readLogs(v); }));
}

std::shared_ptr<LogSubscription> RpcClient::subscribeLogs(const LogFilter &filter, std::function<void(const Log &)> onLog,
                                                          std::function<void(const Error &)> onError)
{
    auto s = std::make_shared<Subscription>(this, filter, std::move(onLog), std::move(onError));
    // On a closed client the caller gets a handle that is already inactive, not a null pointer,
    // and neither callback runs.
    if (m_closed) {
        s->active = false;
        return s;
    }
    // Listed before the install, so close() can stop it while the filter is still being made, and
    // a failed install finds it to remove.
    m_subs.append(s);
    s->install(true);
    return s;
}

} // namespace zumbelo::rpc

/*
 * Keeps a journal of signed transactions in the system keyring, so that the bytes are stored
 * before they go to the network and can be followed up after a restart. journaledSend takes nonce
 * and head from prepareSend, signs, and hands the record to journalThenSend; sendReplacement signs
 * a rival at the same nonce and joins at that same point. settleRecords later asks resolveRecord
 * what the chain made of a record and drops those that are finished. The records live in one
 * TxJournal per keyring service, which must be loaded before they mean anything and which writes
 * one at a time. The coroutines can lose their guard or client during a wait, so both are looked
 * at again afterwards.
 */
#include "game/tx_journal.h"

#include "chain/hex.h"
#include "game/await.h"
#include "game/fees.h"
#include "wallet/keys.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

namespace zumbelo::game {

using chain::u256;

namespace {

// The stored names of the kinds; "pago" and "entrada" are the first stored forms.
const std::pair<JournalRecord::Kind, const char *> kKindNames[] = {
    {JournalRecord::Kind::Payment, "pago"},
    {JournalRecord::Kind::Entry, "entrada"},
    {JournalRecord::Kind::Withdrawal, "retiro"},
    {JournalRecord::Kind::HashRefund, "reembolsoHash"},
    {JournalRecord::Kind::BasketRefund, "reembolsoCanasta"},
    {JournalRecord::Kind::Cancel, "cancelacion"},
};

// Gives an empty string for a kind without a row in kKindNames. Such a record would be stored but
// could not be read back, so a new kind needs its row first.
QString kindName(JournalRecord::Kind k)
{
    for (const auto &[kind, name] : kKindNames) {
        if (kind == k)
            return QLatin1String(name);
    }
    return {};
}

// The match is exact, case included. Renaming a stored name would make fromJson reject the records
// already written under the old one.
std::optional<JournalRecord::Kind> kindFromName(const QString &name)
{
    for (const auto &[kind, n] : kKindNames) {
        if (name == QLatin1String(n))
            return kind;
    }
    return std::nullopt;
}

// 66 characters are "0x" plus 64 hex digits, which is 32 bytes.
bool isHex32(const QString &s) { return s.size() == 66 && s.startsWith(QLatin1String("0x")) && chain::fromHex(s).ok(); }

} // namespace

// Must stay the mirror of fromJson, key by key, since a mismatch makes stored records unreadable.
QJsonObject JournalRecord::toJson() const
{
    // The 64-bit values go in as decimal strings because a JSON number is commonly read as a
    // double, which is exact only up to 2^53.
    QJsonObject o{
        {QStringLiteral("tipo"), kindName(kind)},
        {QStringLiteral("chainId"), QString::number(chainId)},
        {QStringLiteral("nonce"), chain::toDecimal(nonce)},
        {QStringLiteral("txHash"), txHash},
        {QStringLiteral("raw"), chain::toHex(raw)},
        {QStringLiteral("desde"), from},
        {QStringLiteral("contrato"), contract},
        {QStringLiteral("nido"), nido},
        {QStringLiteral("canasta"), canasta},
        {QStringLiteral("hash"), hash},
        {QStringLiteral("bloqueInicial"), QString::number(headBlock)},
        {QStringLiteral("hora"), QString::number(time)},
    };
    // Only a payment has one; the other kinds keep the form they always had.
    if (!hashPago.isEmpty())
        o.insert(QStringLiteral("hashPago"), hashPago);
    return o;
}

// Strict about what is needed to identify and resend a transaction (kind, chain, nonce, bytes,
// hash) and lenient about the rest: a missing number becomes 0 and a missing text becomes empty. A
// nullopt does not lose the entry, because parseJournal keeps its JSON aside.
std::optional<JournalRecord> JournalRecord::fromJson(const QJsonObject &o)
{
    JournalRecord r;
    const auto kind = kindFromName(o.value(QLatin1String("tipo")).toString());
    if (!kind)
        return std::nullopt;
    r.kind = *kind;
    bool ok = false;
    r.chainId = o.value(QLatin1String("chainId")).toString().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const auto nonce = chain::parseDecimal(o.value(QLatin1String("nonce")).toString());
    if (!nonce)
        return std::nullopt;
    r.nonce = *nonce;
    // Hashes and addresses are lower-cased on the way in, so the rest of the code can compare them
    // with plain ==.
    r.txHash = o.value(QLatin1String("txHash")).toString().toLower();
    const auto raw = chain::fromHex(o.value(QLatin1String("raw")).toString());
    // Empty bytes are refused here because a record without them could be neither checked against
    // its hash nor sent again.
    if (!raw || raw->isEmpty() || !isHex32(r.txHash))
        return std::nullopt;
    r.raw = *raw;
    // The hash is the bytes' own: a record whose hash does not match them is not ours.
    if (chain::toHex(chain::transactionHash(r.raw)) != r.txHash)
        return std::nullopt;
    r.from = o.value(QLatin1String("desde")).toString().toLower();
    r.contract = o.value(QLatin1String("contrato")).toString().toLower();
    r.nido = o.value(QLatin1String("nido")).toInt();
    r.canasta = o.value(QLatin1String("canasta")).toInt();
    r.hash = o.value(QLatin1String("hash")).toString();
    r.hashPago = o.value(QLatin1String("hashPago")).toString().toLower();
    r.headBlock = o.value(QLatin1String("bloqueInicial")).toString().toULongLong();
    r.time = o.value(QLatin1String("hora")).toString().toLongLong();
    return r;
}

TxJournal::TxJournal(store::Keyring keyring) : m_keyring(std::move(keyring)) {}

// Callers with the same keyring service get the same object, so they see the same records and
// queue behind the same writes. Two separate journals over one key would each write their own full
// list and overwrite the other's changes. The static map holds a reference, so a journal stays
// alive after its callers let go.
std::shared_ptr<TxJournal> TxJournal::shared(const store::Keyring &keyring)
{
    static QHash<QString, std::shared_ptr<TxJournal>> journals;
    auto &j = journals[keyring.service()];
    if (!j)
        j = std::make_shared<TxJournal>(keyring);
    return j;
}

// Reads the stored text once; later calls return at once. m_loaded is set only on success, so
// after an error nothing is taken as known and the next call reads again.
QCoro::Task<Result<void>> TxJournal::load()
{
    if (m_loaded)
        co_return Result<void>();
    const auto reply = co_await readKey(m_keyring, kKey);
    if (m_loaded)   // another load finished first, and may have been written since
        co_return Result<void>();
    if (reply.status == store::Keyring::Status::NotFound) {
        // A locked collection reads as "not found" too: an empty journal written over it
        // would lose the stored records, so an absence counts only while it is not locked.
        const auto lock = co_await std::move(CallbackAwaitable<store::Keyring::Lock>(
                                                 nullptr, [](auto done) { store::Keyring::defaultCollectionLock(done); },
                                                 store::Keyring::Lock::Unknown)
                                                 .unguarded());
        // The lock query was another wait, so a second load may have finished and records may have
        // been added meanwhile; going on would treat the journal as new.
        if (m_loaded)
            co_return Result<void>();
        // Only a definite Locked stops here. With any other answer, Unknown included, the absent
        // key is taken as an empty journal.
        if (lock == store::Keyring::Lock::Locked)
            co_return makeError(QStringLiteral("El llavero del sistema está bloqueado: no se pudo leer el registro de "
                                               "transacciones. Desbloquéalo e inténtalo nuevamente."));
        m_loaded = true;
        co_return Result<void>();
    }
    if (!reply.ok())
        co_return makeError(reply.message());
    auto parsed = parseJournal(reply.value);
    if (!parsed)
        co_return makeError(parsed.errorText());
    // Both lists are taken over together, without a wait between them and m_loaded, so no other
    // coroutine can see a half-loaded journal.
    m_records = std::move(parsed->records);
    m_unreadable = std::move(parsed->unreadable);
    if (!m_unreadable.isEmpty())
        qWarning("Registro de transacción ilegible en el diario: se conserva sin cambios");
    m_loaded = true;
    co_return Result<void>();
}

// Fails as a whole only when the text is not a JSON array, and an empty text counts as that too.
// "[]" is a valid empty journal. A single bad entry does not fail the rest.
Result<ParsedJournal> parseJournal(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A stored text that is not a list of records is not ours to overwrite.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return makeError(QStringLiteral("El registro de transacciones guardado no se pudo leer; no se modificará."));
    ParsedJournal out;
    // An entry that is not an object or that fromJson rejects goes unchanged into unreadable.
    // write() appends those values again, so rewriting the journal does not drop them.
    for (const QJsonValue &v : doc.array()) {
        if (auto r = v.isObject() ? JournalRecord::fromJson(v.toObject()) : std::nullopt)
            out.records.append(std::move(*r));
        else
            out.unreadable.append(v);
    }
    return out;
}

// A canasta of 0 matches any basket of the nest, while another value must match exactly; nido has
// no such wildcard. The result is a copy, so the caller may keep it across waits while the journal
// changes.
QList<JournalRecord> TxJournal::open(JournalRecord::Kind kind, int nido, int canasta) const
{
    QList<JournalRecord> out;
    for (const auto &r : m_records) {
        if (r.kind == kind && r.nido == nido && (canasta == 0 || r.canasta == canasta))
            out.append(r);
    }
    return out;
}

// Accepts the hash in any letter case, since the stored ones are lower case.
std::optional<JournalRecord> TxJournal::find(const QString &txHash) const
{
    for (const auto &r : m_records) {
        if (r.txHash == txHash.toLower())
            return r;
    }
    return std::nullopt;
}

// Awaitable that lets one write run at a time, in order of arrival. A free journal is taken at
// once without suspending; otherwise the coroutine's handle waits in m_waitingWriters until the
// write before it hands over the turn.
struct TxJournal::WriteTurn {
    TxJournal *journal;
    bool await_ready() const noexcept
    {
        if (journal->m_writing)
            return false;
        journal->m_writing = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { journal->m_waitingWriters.append(handle); }
    // Does not set m_writing: a queued writer is resumed with the flag still true from the one
    // before it.
    void await_resume() const noexcept {}
};

// Stores the whole journal, not a change to it. Without the queue, two overlapping keyring writes
// could finish in the wrong order and leave the older list stored.
QCoro::Task<Result<void>> TxJournal::write()
{
    co_await WriteTurn{this};
    // The turn passes on after this write, from the event loop (not from inside this frame).
    auto passTurn = qScopeGuard([this] {
        if (m_waitingWriters.isEmpty()) {
            // The flag is cleared only when nobody waits. When the turn is handed on it stays
            // true, so a writer that arrives before the timer fires queues up instead of slipping
            // in ahead.
            m_writing = false;
            return;
        }
        const std::coroutine_handle<> next = m_waitingWriters.takeFirst();
        QTimer::singleShot(0, [next] { next.resume(); });
    });
    // The records as they are when this write's turn comes, later changes included.
    QJsonArray a;
    for (const auto &r : std::as_const(m_records))
        a.append(r.toJson());
    for (const QJsonValue &v : std::as_const(m_unreadable))
        a.append(v);
    // Readable records come first and the unreadable values after them, so the stored order can
    // differ from the one that was read.
    const QString text = QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
    const auto reply = co_await writeKey(m_keyring, kKey, text);
    if (!reply.ok())
        co_return makeError(reply.message());
    co_return Result<void>();
}

// Loads first, because write() stores the full list: appending to a journal that was not read
// would replace the stored records with this one alone.
QCoro::Task<Result<void>> TxJournal::add(JournalRecord record)
{
    if (auto loadedOk = co_await load(); !loadedOk)
        co_return loadedOk;
    const QString txHash = record.txHash;
    // A record with the same hash is replaced, which keeps one record per transaction.
    m_records.removeIf([&](const JournalRecord &r) { return r.txHash == txHash; });
    m_records.append(std::move(record));
    auto written = co_await write();
    // The caller does not send when the write fails, so the record must leave memory too;
    // otherwise highestAcceptedNonce would count a transaction that never went out.
    if (!written)
        m_records.removeIf([&](const JournalRecord &r) { return r.txHash == txHash; });
    co_return written;
}

// Takes the hash by value, as it is changed here and must outlive the waits.
QCoro::Task<Result<void>> TxJournal::remove(QString txHash)
{
    if (auto loadedOk = co_await load(); !loadedOk)
        co_return loadedOk;
    txHash = txHash.toLower();
    // An unknown hash is a success and costs no keyring write.
    if (m_records.removeIf([&](const JournalRecord &r) { return r.txHash == txHash; }) == 0)
        co_return Result<void>();
    co_return co_await write();
}

void removeLater(std::shared_ptr<TxJournal> journal, QString txHash)
{
    // Values as parameters: the coroutine outlives this call.
    [](std::shared_ptr<TxJournal> j, QString h) -> QCoro::Task<> { co_await j->remove(std::move(h)); }(
        std::move(journal), std::move(txHash));
}

// Sorts an error text by what it says about the bytes: surely not out, worth trying again, refused
// by the node, or unclear. The order of the tests matters, as the first match wins.
// journalThenSend drops the record only when no attempt was Retry or Ambiguous, so a text put in
// the wrong class can lose track of a live transaction.
SendError classifySendError(const QString &errorText)
{
    // The fragments below are compared with this lower-cased text and so must be written in lower
    // case; the exact "Sin cliente RPC" test uses the original.
    const QString t = errorText.toLower();
    auto has = [&t](const char *f) { return t.contains(QLatin1String(f)); };
    // Our own checks before anything was written to the network.
    if (errorText == QLatin1String("Sin cliente RPC") || t.startsWith(QLatin1String("el rpc pertenece a otra red"))
        || has("no se envió") || has("connection refused") || has("failed host lookup") || has("tls handshake failed"))
        return SendError::NotSent;
    // Turned away before processing: the same bytes may go again.
    static const QRegularExpression http5xx(QStringLiteral("\\bhttp 5\\d\\d\\b"));
    // With the word boundaries "http 503" matches but "http 5031" does not.
    if (has("http 429") || has("-32005") || http5xx.match(t).hasMatch() || has("connection closed")
        || has("connection reset"))
        return SendError::Retry;
    // The node's own word that it refuses this transaction: only in a JSON-RPC error answer,
    // and never one that says it has it already or that its nonce is taken.
    if (t.startsWith(QLatin1String("json-rpc error")) && !has("already known") && !has("known transaction")
        && !has("nonce too low") && !has("replacement")) {
        // The exclusions above must come first: "replacement transaction underpriced" contains
        // "transaction underpriced" and would count as a refusal here, although an earlier
        // transaction with that nonce is in the node's pool. Excluded, it ends as Ambiguous.
        static const char *const refusals[] = {
            "insufficient funds", "intrinsic gas too low", "exceeds block gas limit", "gas limit reached",
            "invalid sender", "transaction underpriced", "nonce too high", "less than block base fee",
            "exceeds the configured cap", "oversized data",
        };
        for (const char *f : refusals) {
            if (has(f))
                return SendError::Refused;
        }
    }
    // The cautious answer for anything not recognized, since it makes the sender keep the record.
    return SendError::Ambiguous;
}

QString nonceAheadText(const QString &endpointHost, const u256 &pending, const u256 &expected)
{
    // One arg call with all three texts replaces them in a single pass, so a percent sign inside
    // the host cannot be taken for a placeholder.
    return QStringLiteral("⚠️ El RPC %1 informa un nonce adelantado para tu billetera (%2; se esperaba como máximo %3). "
                          "Una transacción con ese nonce no se confirmaría nunca: no se envió nada. Cambia de RPC e "
                          "inténtalo nuevamente.")
        .arg(endpointHost, chain::toDecimal(pending), chain::toDecimal(expected));
}

// Gives the highest next nonce that the mined count and our own open records can explain. With
// mined = 5 and records at nonces 5, 5 and 6, the distinct ones are 5 and 6, so the result is 7: a
// pending count of 7 is accepted and 8 is not. Records below mined are already used up and add
// nothing.
u256 highestAcceptedNonce(const TxJournal &journal, const QString &from, quint64 chainId, const u256 &mined)
{
    const QString wallet = from.toLower();
    // Each nonce once: a transaction and its replacement share theirs.
    QList<u256> inFlight;
    for (const auto &r : journal.records()) {
        if (r.from == wallet && r.chainId == chainId && r.nonce >= mined && !inFlight.contains(r.nonce))
            inFlight.append(r.nonce);
    }
    return mined + u256(inFlight.size());
}

// Asks the node, one question after another, for what a send needs, without signing or storing
// anything. A lost guard or client gives cancelled, a failed answer gives error, and the first of
// these ends it.
QCoro::Task<SendPreparation> prepareSend(QPointer<rpc::RpcClient> client, QString from, quint64 chainId,
                                         QObject *guard)
{
    // Tracks the guard through a QPointer, which turns null when the object is destroyed; the raw
    // pointer would not show that.
    QPointer<QObject> g(guard);
    SendPreparation out;
    if (!client || client->isClosed()) {
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    from = from.toLower();
    // The node must be on the chain the transaction is signed for (asked once per client).
    const auto chainOk = co_await callback<Result<void>>(guard, [&](auto done) { client->requireChain(chainId, done); });
    if (!g || !client) {
        out.cancelled = true;
        co_return out;
    }
    if (!chainOk) {
        out.error = chainOk.errorText();
        co_return out;
    }
    // The account's nonce, pending transactions counted.
    const auto nonce = co_await callback<Result<u256>>(guard, [&](auto done) { client->getTransactionCount(from, done); });
    if (!g || !client) {
        out.cancelled = true;
        co_return out;
    }
    if (!nonce) {
        out.error = nonce.errorText();
        co_return out;
    }
    const auto mined =
        co_await callback<Result<u256>>(guard, [&](auto done) { client->getMinedTransactionCount(from, done); });
    if (!g || !client) {
        out.cancelled = true;
        co_return out;
    }
    if (!mined) {
        out.error = mined.errorText();
        co_return out;
    }
    const auto head = co_await callback<Result<quint64>>(guard, [&](auto done) { client->blockNumber(done); });
    if (!g || !client) {
        out.cancelled = true;
        co_return out;
    }
    if (!head) {
        out.error = head.errorText();
        co_return out;
    }
    // Filled only after all the answers are in, so the caller must look at cancelled and error
    // before using these numbers.
    out.nonce = *nonce;
    out.mined = *mined;
    out.head = *head;
    co_return out;
}

// Every way out before journalThenSend leaves the journal's records as they were and nothing sent.
// A caller that already has a SendPreparation can pass it in, and it is then used as it stands,
// without asking the node again.
QCoro::Task<SendOutcome> journaledSend(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                       SendRequest request, QObject *guard, std::optional<SendPreparation> prepared)
{
    QPointer<QObject> g(guard);
    SendOutcome out;
    auto notSent = [&](const QString &error) {
        out.kind = SendOutcome::Kind::NotSent;
        out.error = error;
        return out;
    };
    auto cancelled = [&] {
        out.kind = SendOutcome::Kind::Cancelled;
        return out;
    };
    if (!client || client->isClosed())
        co_return notSent(QStringLiteral("Sin cliente RPC"));
    const QString from = request.from.toLower();

    if (!prepared)
        prepared = co_await prepareSend(client, from, request.chainId, guard);
    // Cancelled is tested before error, so a window that has closed is not given a message to
    // show.
    if (!g || !client || prepared->cancelled)
        co_return cancelled();
    if (!prepared->error.isEmpty())
        co_return notSent(prepared->error);
    const u256 nonce = prepared->nonce;
    const quint64 head = prepared->head;
    // A pending count beyond the mined one and our own open records cannot be ours: a
    // transaction at that nonce would wait for ever behind a gap.
    if (!(co_await journal->load()).ok() || !g || !client) {
        if (!g || !client)
            co_return cancelled();
        co_return notSent(QStringLiteral("No se pudo leer el registro de transacciones del llavero del sistema; no se "
                                         "envió nada."));
    }
    if (const u256 accepted = highestAcceptedNonce(*journal, from, request.chainId, prepared->mined); nonce > accepted) {
        // Set only for this failure, the one with a text that tells the player what to do.
        out.forPlayer = true;
        co_return notSent(nonceAheadText(client->url().host(), nonce, accepted));
    }

    // The key, for the signature only.
    JournalRecord record;
    {
        const auto keyReply = co_await readKey(request.keyring, QStringLiteral("privateKey"));
        if (!g || !client)
            co_return cancelled();
        // A missing key and a blank one both mean that there is no wallet yet; other keyring
        // failures keep their own message.
        if (keyReply.status == store::Keyring::Status::NotFound || (keyReply.ok() && keyReply.value.trimmed().isEmpty()))
            co_return notSent(QStringLiteral("Billetera no inicializada"));
        if (!keyReply.ok())
            co_return notSent(keyReply.message());
        auto key = wallet::PrivateKey::fromHex(keyReply.value.trimmed());
        if (!key)
            co_return notSent(key.errorText());
        // Signing with another account's key would give a valid transaction from the wrong wallet,
        // with a nonce that was read for this one. The comparison relies on from being lower case.
        if (key->address() != from)
            co_return notSent(QStringLiteral("La clave guardada no corresponde a la billetera"));
        // Overwrites whatever nonce the request came with; the checked one is the only one signed.
        request.tx.nonce = nonce;
        auto raw = chain::signLegacyTransaction(request.tx, request.chainId, *key);
        if (!raw)
            co_return notSent(raw.errorText());
        record.raw = *raw;
    }   // the key's bytes are wiped here
    record.kind = request.kind;
    record.chainId = request.chainId;
    record.nonce = nonce;
    // Computed from the signed bytes, so the hash is known and can be stored before any node has
    // answered.
    record.txHash = chain::toHex(chain::transactionHash(record.raw));
    record.from = from;
    record.contract = request.contract.toLower();
    record.nido = request.nido;
    record.canasta = request.canasta;
    record.hash = request.hash;
    record.hashPago = request.hashPago.toLower();
    record.headBlock = head;
    co_return co_await journalThenSend(client, std::move(journal), std::move(record), guard);
}

// The common end of first sends and replacements: store the record, send its bytes, and decide
// from the answers whether the record stays. It stays whenever the bytes may be out, because the
// journal is then what lets the transaction be found again.
QCoro::Task<SendOutcome> journalThenSend(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                         JournalRecord record, QObject *guard)
{
    QPointer<QObject> g(guard);
    SendOutcome out;
    out.txHash = record.txHash;
    out.nonce = record.nonce;
    if (!client || client->isClosed()) {
        out.error = QStringLiteral("Sin cliente RPC");
        co_return out;
    }
    record.time = QDateTime::currentMSecsSinceEpoch();

    // Written before the bytes leave; when it cannot be written, they do not.
    const QByteArray raw = record.raw;
    const auto stored = co_await journal->add(record);
    if (!g || !client) {
        out.kind = SendOutcome::Kind::Cancelled;
        co_return out;
    }
    if (!stored) {
        out.error = QStringLiteral("No se pudo registrar la transacción en el llavero del sistema; no se envió nada. (%1)")
                        .arg(stored.errorText());
        co_return out;
    }

    // From here on bytes may leave. A caller can use the flag to tell a Cancelled that came before
    // this point from one that came after it.
    out.beforeSending = false;
    // Sent again, the same bytes, while the endpoint turns it away before processing it.
    bool mayHaveLeft = false;
    Result<QString> sent = makeError(QStringLiteral("Sin cliente RPC"));
    // Repeating is harmless to the wallet because the same signed bytes have the same nonce and
    // hash, so they can be mined only once.
    for (int attempt = 0;; ++attempt) {
        sent = co_await callback<Result<QString>>(guard, [&](auto done) { client->sendRawTransaction(raw, done); });
        if (!g || !client) {
            // The record stays: the bytes may be out.
            out.kind = SendOutcome::Kind::Cancelled;
            co_return out;
        }
        if (sent)
            break;
        const SendError kind = classifySendError(sent.errorText());
        if (kind == SendError::Retry || kind == SendError::Ambiguous)
            mayHaveLeft = true;   // a gateway may have passed the bytes on before it failed
        // The check stops at attempt == kMaxSendRetries, so there are at most kMaxSendRetries + 1
        // sends, and kSendRetryBackoff is indexed only from 0 to kMaxSendRetries - 1.
        if (kind != SendError::Retry || attempt == kMaxSendRetries)
            break;
        if (!co_await sleep(client->clock(), kSendRetryBackoff[attempt], guard) || !g || !client) {
            out.kind = SendOutcome::Kind::Cancelled;
            co_return out;
        }
    }
    if (sent) {
        out.kind = SendOutcome::Kind::Sent;   // the hash we follow is our own, whatever the node said
        co_return out;
    }
    // One doubtful attempt decides, whatever came later: "http 503" followed by "insufficient
    // funds" is still Ambiguous, and the record is kept.
    if (mayHaveLeft) {
        out.kind = SendOutcome::Kind::Ambiguous;
        out.error = sent.errorText();
        co_return out;
    }
    // Never left, or refused by the node: nothing of it is out there.
    co_await journal->remove(record.txHash);
    out.kind = SendOutcome::Kind::NotSent;
    out.error = sent.errorText();
    co_return out;
}

// Finds out what became of a stored transaction: first its receipt, then the account's mined
// count, then a second look at the receipt and at the transaction itself. It does not touch the
// journal; the caller decides what to do with the result. When a question fails, error is set and
// no verdict is reached.
QCoro::Task<Resolution> resolveRecord(QPointer<rpc::RpcClient> client, JournalRecord record, QObject *guard)
{
    QPointer<QObject> g(guard);
    Resolution res;
    auto readReceipt = [&]() {
        return callback<Result<std::optional<rpc::Receipt>>>(guard, [&](auto done) {
            client->getTransactionReceipt(record.txHash, done);
        });
    };
    if (!client || client->isClosed()) {
        res.error = QStringLiteral("Sin cliente RPC");
        co_return res;
    }
    auto fromReceipt = [&](const rpc::Receipt &r) {
        res.receipt = r;
        if (!r.status) {
            // Mined, but the endpoint does not say how it went: ask again later.
            res.kind = Resolution::Kind::Unknown;
            res.error = QStringLiteral("recibo sin estado");
        } else {
            res.kind = *r.status ? Resolution::Kind::Mined : Resolution::Kind::Reverted;
        }
        return res;
    };
    // A receipt without a block number is treated like none at all, since it does not prove that
    // the transaction was mined.
    auto usable = [](const Result<std::optional<rpc::Receipt>> &r) { return r && *r && (*r)->blockNumber; };

    const auto first = co_await readReceipt();
    if (!g || !client) {
        res.error = QStringLiteral("Operación cancelada");
        co_return res;
    }
    if (!first) {
        res.error = first.errorText();
        co_return res;
    }
    if (usable(first))
        co_return fromReceipt(**first);

    // No receipt: is its nonce used up by the chain?
    const auto mined = co_await callback<Result<u256>>(guard, [&](auto done) {
        client->getMinedTransactionCount(record.from, done);
    });
    if (!g || !client) {
        res.error = QStringLiteral("Operación cancelada");
        co_return res;
    }
    if (!mined) {
        res.error = mined.errorText();
        co_return res;
    }
    // The mined count is the next free nonce. With a count of 8, nonces 0 to 7 are used, so a
    // record at 7 is settled one way or another; with a count of 7 it is still waiting.
    if (*mined > record.nonce) {
        // Mined meanwhile, or replaced: one more look decides.
        const auto again = co_await readReceipt();
        if (!g || !client) {
            res.error = QStringLiteral("Operación cancelada");
            co_return res;
        }
        if (!again) {
            res.error = again.errorText();
            co_return res;
        }
        if (usable(again))
            co_return fromReceipt(**again);
        // Dead only when the node does not know the transaction either: an endpoint that lags
        // on receipts (or hides them) must not make a mined payment look lost.
        const auto known = co_await callback<Result<QJsonValue>>(guard, [&](auto done) {
            client->request(QStringLiteral("eth_getTransactionByHash"), QJsonArray{record.txHash}, done);
        });
        if (!g || !client) {
            res.error = QStringLiteral("Operación cancelada");
            co_return res;
        }
        if (!known) {
            res.error = known.errorText();
            co_return res;
        }
        // The node still knows the transaction although its nonce is used, so its receipt may
        // simply be late: the record is kept and asked about again another time.
        if (!known->isNull()) {
            res.kind = Resolution::Kind::Pending;
            co_return res;
        }
        // The nonce is used, there is no receipt and the node does not know the hash: another
        // transaction took its place and this one can no longer be mined.
        res.kind = Resolution::Kind::Dead;
        co_return res;
    }

    // Still waiting for its nonce: the same bytes again, in case they never reached a node.
    co_await callback<Result<QString>>(guard, [&](auto done) { client->sendRawTransaction(record.raw, done); });
    if (!g || !client) {
        res.error = QStringLiteral("Operación cancelada");
        co_return res;
    }
    // The answer to the resend is not looked at. A node that already holds the bytes commonly
    // answers with an error, and the record is waiting either way.
    res.kind = Resolution::Kind::Pending;
    co_return res;
}

// Ten percent more, rounded up, since nodes commonly refuse a replacement that raises the price by
// less. For 100 wei it is 100 + 109 / 10 = 110; for 101 it is 101 + 110 / 10 = 112, where rounding
// down would give 111, just short of ten percent.
u256 replacementGasPrice(const u256 &original) { return original + (original + 9) / 10; }

QString replacementAboveCeilingText(const u256 &needed, const u256 &ceiling)
{
    return QStringLiteral("⛽ Para reemplazar la transacción hace falta un precio de gas de %1 gwei, por encima del "
                          "máximo permitido de %2 gwei. No se envió nada; espera a que la red la confirme.")
        .arg(formatGwei(needed), formatGwei(ceiling));
}

// Finds the transaction that a new replacement has to outbid. The first pass collects the nonces
// of the matching records, the second takes the newest record at any of those nonces, matching or
// not. If a payment at nonce 7 matches and its later cancel at nonce 7 does not, the cancel is
// returned, as its price is the one to beat.
std::optional<JournalRecord> stuckRecord(const TxJournal &journal, const QString &from, quint64 chainId,
                                         const std::function<bool(const JournalRecord &)> &matches)
{
    const QString wallet = from.toLower();
    QList<u256> nonces;
    for (const auto &r : journal.records()) {
        if (r.from == wallet && r.chainId == chainId && matches(r))
            nonces.append(r.nonce);
    }
    std::optional<JournalRecord> newest;
    for (const auto &r : journal.records()) {
        // With equal times the later one in the list wins, which is the one added last.
        if (r.from == wallet && r.chainId == chainId && nonces.contains(r.nonce) && (!newest || r.time >= newest->time))
            newest = r;
    }
    return newest;
}

// Price and highest fee come from the quote. Pass that same quote to sendReplacement, so that what
// the player agreed to is what gets signed.
QString replacementConfirmationText(Replacement how, const QString &what, const ReplacementQuote &quote)
{
    const QString precio = formatGwei(quote.gasPrice);
    const QString text =
        how == Replacement::Cancel
            ? QStringLiteral("Se enviará una transferencia de 0 BNB a tu propia billetera con el nonce de %1, a %2 "
                             "gwei: si la red la confirma primero, esa transacción no se hará y solo pagas el gas de "
                             "la transferencia.")
                  .arg(what, precio)
            : QStringLiteral("Se enviará de nuevo %1 con el mismo nonce, a %2 gwei, para que la red la confirme "
                             "antes. Solo una de las dos transacciones puede confirmarse: no se hará dos veces.")
                  .arg(what, precio);
    return text + QStringLiteral("\n\n") + maxFeeLine(quote.maxFeeWei);
}

QString replacementOfferText()
{
    return QStringLiteral("Si sigue sin confirmarse, puedes acelerarla (la misma transacción con un precio de gas "
                          "mayor) o cancelarla (una transferencia de 0 BNB a tu propia billetera en su lugar; solo "
                          "pagas su gas).");
}

// Works out price, gas limit and highest fee for a replacement without signing or sending. The old
// price is read from the record's own signed bytes, so a record that cannot be decoded ends here.
QCoro::Task<Result<ReplacementQuote>> quoteReplacement(QPointer<rpc::RpcClient> client, JournalRecord record,
                                                       Replacement how, u256 maxGasPriceWei, QObject *guard)
{
    QPointer<QObject> g(guard);
    const auto original = chain::decodeLegacyTransaction(record.raw);
    if (!original)
        co_return makeError(original.errorText());
    if (!client || client->isClosed())
        co_return makeError(QStringLiteral("Sin cliente RPC"));
    const auto asked = co_await callback<Result<u256>>(guard, [&](auto done) { client->gasPrice(done); });
    if (!g || !client)
        co_return makeError(QStringLiteral("Operación cancelada"));
    if (!asked)
        co_return makeError(asked.errorText());
    const u256 least = replacementGasPrice(original->tx.gasPrice);
    ReplacementQuote q;
    // The higher of the node's price and the least that can replace. With an original at 3 gwei
    // the least is 3.3: a node asking 5 gives 5, a node asking 1 gives 3.3.
    q.gasPrice = *asked > least ? *asked : least;
    // A price equal to the ceiling still passes.
    if (q.gasPrice > maxGasPriceWei)
        co_return makeError(replacementAboveCeilingText(q.gasPrice, maxGasPriceWei));
    // A cancel is a plain transfer without data and needs only the fixed limit; a speed-up runs
    // the same call again and keeps the limit it was signed with.
    q.gasLimit = how == Replacement::Cancel ? kCancelGas : original->tx.gasLimit;
    // Limit times price is the most the gas can cost: 100000 gas at 5 gwei is 500000 gwei, or
    // 0.0005 BNB. A product that does not fit is an error instead of a small wrapped number.
    const auto fee = chain::mulChecked(q.gasLimit, q.gasPrice);
    if (!fee)
        co_return makeError(feeOverflowText());
    q.maxFeeWei = *fee;
    co_return q;
}

// Signs a rival to the record and sends it through journalThenSend. It skips prepareSend and the
// check for a nonce ahead, because the nonce is not new but taken from the record.
QCoro::Task<SendOutcome> sendReplacement(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal,
                                         JournalRecord record, Replacement how, ReplacementQuote quote,
                                         store::Keyring keyring, QObject *guard)
{
    QPointer<QObject> g(guard);
    SendOutcome out;
    out.nonce = record.nonce;
    auto notSent = [&](const QString &error) {
        out.kind = SendOutcome::Kind::NotSent;
        out.error = error;
        return out;
    };
    const auto original = chain::decodeLegacyTransaction(record.raw);
    if (!original)
        co_return notSent(original.errorText());
    if (!client || client->isClosed())
        co_return notSent(QStringLiteral("Sin cliente RPC"));
    chain::LegacyTransaction tx = original->tx;
    // The shared nonce is what keeps the two apart: the chain accepts only one transaction per
    // account and nonce, so a payment cannot happen twice.
    tx.nonce = record.nonce;
    tx.gasPrice = quote.gasPrice;
    tx.gasLimit = quote.gasLimit;
    // Starts as a copy, so a speed-up keeps the kind, nest, basket and payment hash and is found
    // by the same searches as the original.
    JournalRecord replacement = record;
    if (how == Replacement::Cancel) {
        const auto self = chain::parseAddress(record.from);
        if (!self)
            co_return notSent(self.errorText());
        tx.to = *self;
        tx.value = 0;
        tx.data.clear();
        replacement.kind = JournalRecord::Kind::Cancel;
        // For a cancel, hash holds the transaction it is meant to replace, not the value copied
        // from the record.
        replacement.hash = record.txHash;
        replacement.hashPago.clear();
    }
    {
        const auto keyReply = co_await readKey(keyring, QStringLiteral("privateKey"));
        if (!g || !client) {
            out.kind = SendOutcome::Kind::Cancelled;
            co_return out;
        }
        if (!keyReply.ok())
            co_return notSent(keyReply.message());
        auto key = wallet::PrivateKey::fromHex(keyReply.value.trimmed());
        if (!key)
            co_return notSent(key.errorText());
        if (key->address() != record.from)
            co_return notSent(QStringLiteral("La clave guardada no corresponde a la billetera"));
        auto raw = chain::signLegacyTransaction(tx, record.chainId, *key);
        if (!raw)
            co_return notSent(raw.errorText());
        replacement.raw = *raw;
    }   // the key's bytes are wiped here
    // The new price changes the bytes and so the hash, which means that add() stores this record
    // beside the original instead of over it. Both must stay, since either of them may be the one
    // mined.
    replacement.txHash = chain::toHex(chain::transactionHash(replacement.raw));
    co_return co_await journalThenSend(client, std::move(journal), std::move(replacement), guard);
}

// Resolves the wallet's records chosen by which, removes those whose result satisfies leaves, and
// returns how many of the others are still open. A journal that cannot be loaded gives 0 as well,
// so 0 alone does not prove that nothing is open.
QCoro::Task<int> settleRecords(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard, std::function<bool(const JournalRecord &)> which,
                               std::function<bool(Resolution::Kind)> leaves,
                               std::function<bool(const JournalRecord &)> counts)
{
    QPointer<QObject> g(guard);
    int open = 0;
    if (!(co_await journal->load()).ok() || !g)
        co_return open;
    from = from.toLower();
    // Works on a copy: the journal's list can change during the waits below, here or in another
    // coroutine, and that would invalidate a loop running over it.
    QList<JournalRecord> records;
    for (const auto &r : journal->records()) {
        if (r.from == from && r.chainId == chainId && which(r))
            records.append(r);
    }
    for (const JournalRecord &r : std::as_const(records)) {
        const Resolution res = co_await resolveRecord(client, r, guard);
        if (!g)
            co_return open;
        // An unset counts means that each remaining record counts; otherwise it can leave some out
        // of the total without removing them.
        if (leaves(res.kind))
            co_await journal->remove(r.txHash);
        else if (!counts || counts(r))
            ++open;
        if (!g)
            co_return open;
    }
    co_return open;
}

namespace {
// True for Reverted and Dead as well as Mined: in all three the nonce is used up, so a cancel has
// nothing left to do.
bool mined(Resolution::Kind k)
{
    return k == Resolution::Kind::Mined || k == Resolution::Kind::Reverted || k == Resolution::Kind::Dead;
}
} // namespace

QCoro::Task<int> settleCancels(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard)
{
    // Returns the task of settleRecords, which takes its arguments by value, so the lambda and the
    // strings live on in that coroutine after this call returns.
    return settleRecords(std::move(client), std::move(journal), std::move(from), chainId, guard,
                         [](const JournalRecord &r) { return r.kind == JournalRecord::Kind::Cancel; }, mined);
}

QCoro::Task<int> settleEntries(QPointer<rpc::RpcClient> client, std::shared_ptr<TxJournal> journal, QString from,
                               quint64 chainId, QObject *guard)
{
    // A mined entry stays until its basket is tapped (the entry then goes to its incubator).
    return settleRecords(std::move(client), std::move(journal), std::move(from), chainId, guard,
                         [](const JournalRecord &r) { return r.kind == JournalRecord::Kind::Entry; },
                         [](Resolution::Kind k) { return k == Resolution::Kind::Reverted || k == Resolution::Kind::Dead; });
}

// The deadline is a time on the given clock's monotonic scale, not a duration. The clock is held
// by reference and must outlive the task. A failed question does not end the wait; it is noted in
// lastError and asked again.
QCoro::Task<ReceiptWait> waitForReceipt(QPointer<rpc::RpcClient> client, QString txHash, Clock &clock,
                                        qint64 deadline, Millis poll, QObject *guard)
{
    QPointer<QObject> g(guard);
    ReceiptWait w;
    // Asked at once, then again after each wait while the deadline has not come.
    for (bool first = true; first || clock.monotonicMs() < deadline; first = false) {
        if (!client || client->isClosed()) {
            w.cancelled = true;
            co_return w;
        }
        const auto r = co_await callback<Result<std::optional<rpc::Receipt>>>(guard, [&](auto done) {
            client->getTransactionReceipt(txHash, done);
        });
        if (!g || !client) {
            w.cancelled = true;
            co_return w;
        }
        if (r && *r && (*r)->blockNumber) {
            w.receipt = **r;
            // A receipt in hand makes the error of an earlier round meaningless.
            w.lastError.reset();
            co_return w;
        }
        // No receipt yet, or one without a block number (not mined yet, whatever it says).
        if (!r)
            w.lastError = r.errorText();
        else
            w.lastError.reset();
        // Waits the full poll even when the deadline is nearer: with 1000 ms left and a poll of
        // 3000, it wakes after the deadline and does not ask again.
        if (!co_await sleep(clock, poll, guard) || !g) {
            w.cancelled = true;
            co_return w;
        }
    }
    // The deadline came without a receipt. lastError then tells whether the last question failed
    // or was answered with no mined receipt.
    co_return w;
}

} // namespace zumbelo::game

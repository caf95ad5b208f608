/*
 * Turns the payment ledger and the archive of dropped hashes into JSON text and back, edits the
 * ledger in place, and carries both to and from the keyring. Reading pairs Qt's JSON parser, which
 * checks the text, with a hand scan that recovers the order of the members; writing builds the
 * text by hand so that order survives. The coroutines edit memory through the free functions and
 * write the whole ledger under a key fixed at construction. Memory can change while a keyring call
 * is awaited, so append() and prune() look at the ledger again after the wait.
 */
#include "game/hash_ledger.h"

#include "core/config.h"
#include "game/await.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace zumbelo::game {

namespace {
QString jsonString(const QString &s)
{
    // The escaped form of one JSON string, taken from a one-element array.
    const QByteArray arr = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets and keeps the quotes: for the text a"b the array is ["a\"b"]
    // and the result "a\"b", so callers add no quotes of their own.
    return QString::fromUtf8(arr.mid(1, arr.size() - 2));
}

// The member names of a JSON object text (already known to be valid), in text order.
QStringList topLevelKeys(const QString &json)
{
    QStringList keys;
    // expectKey is true only where a member name of the outer object can start: after its brace
    // and after a comma at depth 1. In {"3":["a"],"1":[]} the "a" sits at depth 2 and is passed
    // over, and the comma after the bracket makes "1" the next name.
    int depth = 0;
    bool expectKey = false;
    for (int i = 0; i < json.size(); ++i) {
        const QChar c = json.at(i);
        if (c == QLatin1Char('"')) {
            int j = i + 1;
            // A backslash is skipped together with the character after it, so an escaped quote
            // does not end the string. The scan then resumes at the closing quote, so braces and
            // commas inside a string are not counted.
            while (j < json.size() && json.at(j) != QLatin1Char('"'))
                j += json.at(j) == QLatin1Char('\\') ? 2 : 1;
            if (depth == 1 && expectKey) {
                // The JSON parser decodes the name, so one written with escapes comes out as the
                // same text QJsonObject uses for its key, and value(key) finds it.
                const QByteArray lit = QStringLiteral("[%1]").arg(json.mid(i, j - i + 1)).toUtf8();
                keys.append(QJsonDocument::fromJson(lit).array().at(0).toString());
                expectKey = false;
            }
            i = j;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
            expectKey = depth == 1;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 1) {
            expectKey = true;
        }
    }
    return keys;
}
} // namespace

Result<PaymentLedger> parsePaymentLedger(const QString &json)
{
    // Nine digits at most, so toInt() below cannot overflow: 999999999 still fits in an int.
    static const QRegularExpression nestName(QStringLiteral("^[0-9]{1,9}$"));
    const auto bad = [] { return makeError(QStringLiteral("Registro de hashes de pago dañado")); };
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return bad();
    // QJsonObject sorts its keys; the members are taken in the order the text lists them.
    PaymentLedger out;
    const QJsonObject o = doc.object();
    for (const QString &key : topLevelKeys(json)) {
        const QJsonValue value = o.value(key);
        if (!nestName.match(key).hasMatch() || !value.isArray())
            return bad();
        QStringList hashes;
        for (const QJsonValue &h : value.toArray()) {
            // One wrong element fails the whole text instead of being skipped: each write replaces
            // the stored text entirely, so a skipped part would be lost at the next one.
            if (!h.isString())
                return bad();
            hashes.append(h.toString());
        }
        const int nest = key.toInt();
        if (std::any_of(out.cbegin(), out.cend(), [nest](const auto &p) { return p.first == nest; }))
            return bad();   // "1" and "01", or a repeated member
        out.append({nest, hashes});
    }
    return out;
}

QString serializePaymentLedger(const PaymentLedger &ledger)
{
    QStringList members;
    for (const auto &[nest, hashes] : ledger) {
        QStringList items;
        for (const QString &h : hashes)
            items.append(jsonString(h));
        // The number is filled in first because it can hold no place marker; the second arg() then
        // finds only %2, and a percent sign inside a stored text stays as it is. A name read as
        // "01" is written back as "1".
        members.append(QStringLiteral("\"%1\":[%2]").arg(nest).arg(items.join(QLatin1Char(','))));
    }
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

QStringList ledgerHashes(const PaymentLedger &ledger, int nido)
{
    for (const auto &[nest, hashes] : ledger) {
        if (nest == nido)
            return hashes;
    }
    return {};
}

void ledgerAppend(PaymentLedger &ledger, int nido, const QString &hash)
{
    for (auto &[nest, hashes] : ledger) {
        if (nest == nido) {
            // The payment, the journal's recovery and the chain scan may all find the same
            // hash: it is kept once.
            if (!hashes.contains(hash, Qt::CaseInsensitive))
                hashes.append(hash);
            return;
        }
    }
    ledger.append({nido, QStringList{hash}});
}

void ledgerReplace(PaymentLedger &ledger, int nido, const QStringList &hashes)
{
    // Stops at the first match, because parsePaymentLedger() and ledgerAppend() keep one entry per
    // nest. Returning straight after removeAt() also means the shifted indexes are not used.
    for (qsizetype i = 0; i < ledger.size(); ++i) {
        if (ledger[i].first != nido)
            continue;
        if (hashes.isEmpty())
            ledger.removeAt(i);
        else
            ledger[i].second = hashes;
        return;
    }
    if (!hashes.isEmpty())
        ledger.append({nido, hashes});
}

Result<HashArchive> parseHashArchive(const QString &json)
{
    const auto bad = [] { return makeError(QStringLiteral("Archivo de hashes de pago dañado")); };
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return bad();
    HashArchive out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return bad();
        const QJsonObject o = v.toObject();
        const QJsonValue nest = o.value(QStringLiteral("nido"));
        const QJsonValue hash = o.value(QStringLiteral("hash"));
        const QJsonValue razon = o.value(QStringLiteral("razon"));
        const QJsonValue time = o.value(QStringLiteral("time"));
        // toInt() gives 0 for a number that is not whole or does not fit an int, so 1.5 is
        // compared with 0 and refused. A missing member is undefined and fails its type test.
        if (!nest.isDouble() || nest.toDouble() != static_cast<double>(nest.toInt()) || !hash.isString()
            || !razon.isString() || !time.isString())
            return bad();
        out.append({nest.toInt(), hash.toString(), razon.toString(), time.toString()});
    }
    return out;
}

QString serializeHashArchive(const HashArchive &archive)
{
    QStringList items;
    // One arg() call with all four texts fills the markers in a single pass, so a "%1" inside a
    // stored hash is not taken for a marker.
    for (const ArchivedHash &a : archive)
        items.append(QStringLiteral("{\"nido\":%1,\"hash\":%2,\"razon\":%3,\"time\":%4}")
                         .arg(QString::number(a.nido), jsonString(a.hash), jsonString(a.razon), jsonString(a.time)));
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

void archiveAppend(HashArchive &archive, const HashArchive &added, int limit)
{
    archive.append(added);
    // 99 entries plus 3 with a limit of 100 give an excess of 2, taken from the front. A negative
    // limit counts as 0 and empties the archive.
    const qsizetype excess = archive.size() - std::max(limit, 0);
    if (excess > 0)
        archive.remove(0, excess);
}

bool isHashPago(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^0x[0-9a-fA-F]{64}$"));
    // Only a trimmed copy is tested; a caller that goes on to use the text must trim it itself.
    return re.match(text.trimmed()).hasMatch();
}

QString HashLedger::keyFor(quint64 chainId, const QString &contract)
{
    // The contract is lower-cased so that a checksummed and a plain spelling of one address lead
    // to the same key.
    return QStringLiteral("paymentHashes/%1/%2").arg(chainId).arg(contract.toLower());
}

QString HashLedger::archiveKeyFor(quint64 chainId, const QString &contract)
{
    return QStringLiteral("paymentHashesArchivo/%1/%2").arg(chainId).arg(contract.toLower());
}

QString HashLedger::currentKey()
{
    const AppConfig &c = AppConfig::current();
    return keyFor(quint64(c.chainId), c.contractAddress);
}

QString HashLedger::currentArchiveKey()
{
    const AppConfig &c = AppConfig::current();
    return archiveKeyFor(quint64(c.chainId), c.contractAddress);
}

HashLedger::HashLedger(store::Keyring keyring, quint64 chainId, const QString &contract)
    : m_keyring(std::move(keyring)), m_key(keyFor(chainId, contract)), m_archiveKey(archiveKeyFor(chainId, contract))
{
}

// The configuration is read once, here: if it changes later, this ledger keeps its keys.
HashLedger::HashLedger(store::Keyring keyring)
    : m_keyring(std::move(keyring)), m_key(currentKey()), m_archiveKey(currentArchiveKey())
{
}

QCoro::Task<Result<void>> HashLedger::append(int nido, QString hash)
{
    const PaymentLedger before = m_entries;
    ledgerAppend(m_entries, nido, hash);
    // The text is both what gets written and the mark for the check after the wait: if memory no
    // longer serializes to it, another edit has landed and going back to `before` would erase that
    // edit.
    const QString text = serializePaymentLedger(m_entries);
    const auto reply = co_await writeKey(m_keyring, m_key, text);
    if (!reply.ok()) {
        // Only restore when nothing else changed the ledger meanwhile.
        if (serializePaymentLedger(m_entries) == text)
            m_entries = before;
        co_return makeError(QStringLiteral("No se pudo guardar el Hash: %1").arg(reply.message()));
    }
    co_return Result<void>();
}

QCoro::Task<Result<void>> HashLedger::save()
{
    // The text is built before the wait, so an edit made while the write runs is not part of it.
    const auto reply = co_await writeKey(m_keyring, m_key, serializePaymentLedger(m_entries));
    if (!reply.ok())
        co_return makeError(reply.message());
    co_return Result<void>();
}

QCoro::Task<Result<void>> HashLedger::prune(int nido, QList<LedgerDrop> dropped, qint64 nowMs)
{
    // With nothing dropped the archive is not touched and the call comes down to a save of the
    // ledger.
    if (!dropped.isEmpty()) {
        const auto read = co_await readKey(m_keyring, m_archiveKey);
        HashArchive archive;
        if (read.ok()) {
            auto parsed = parseHashArchive(read.value);
            if (!parsed)
                co_return makeError(parsed.errorText());
            archive = std::move(*parsed);
        } else if (read.status != store::Keyring::Status::NotFound) {
            co_return makeError(QStringLiteral("No se pudo leer el archivo de hashes: %1").arg(read.message()));
        } else {
            // A locked collection also says "not found": an archive is started afresh only
            // when the collection is not locked, so a stored one is never written over.
            const auto lock = co_await std::move(CallbackAwaitable<store::Keyring::Lock>(
                                                     nullptr, [](auto done) { store::Keyring::defaultCollectionLock(done); },
                                                     store::Keyring::Lock::Unknown)
                                                     .unguarded());
            if (lock == store::Keyring::Lock::Locked)
                co_return makeError(QStringLiteral("El llavero está bloqueado: no se pudo leer el archivo de hashes"));
        }
        const QString time = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODate);
        HashArchive added;
        for (const LedgerDrop &d : dropped)
            added.append({nido, d.hash, d.razon, time});
        archiveAppend(archive, added);
        // The archive is written before the ledger changes, so a failure in between leaves a hash
        // in both places rather than in neither.
        const auto written = co_await writeKey(m_keyring, m_archiveKey, serializeHashArchive(archive));
        if (!written.ok())
            co_return makeError(QStringLiteral("No se pudo guardar el archivo de hashes: %1").arg(written.message()));
    }
    // The list as it is now, less what was dropped: the check's own copy may be older.
    QStringList current = hashes(nido);
    // Compared exactly, unlike ledgerAppend(), which ignores case: a drop must carry the text just
    // as the ledger holds it.
    current.removeIf([&dropped](const QString &h) {
        return std::any_of(dropped.cbegin(), dropped.cend(), [&h](const LedgerDrop &d) { return d.hash == h; });
    });
    // When no hash is left, the empty list removes the nest's entry.
    replace(nido, current);
    co_return co_await save();
}

} // namespace zumbelo::game

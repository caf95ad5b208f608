#include "game/nido_logic.h"

#include "chain/amount.h"
#include "wallet/keccak.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace zumbelo::nido {

QString normalizarRpcUrl(const QString &url)
{
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    QString out = url.trimmed();
    out.remove(trailing);
    return out;
}

QList<RpcEndpoint> eliminarRpcDuplicados(const QList<RpcEndpoint> &list)
{
    QList<RpcEndpoint> out;
    QStringList seen;
    for (const RpcEndpoint &e : list) {
        const QString url = normalizarRpcUrl(e.url);
        const QString chainId = e.chainId.trimmed();
        if (url.isEmpty() || chainId.isEmpty() || seen.contains(url))
            continue;
        seen.append(url);
        out.append({url, chainId});
    }
    return out;
}

namespace {
QString jsonString(const QString &s)
{
    // The escaped form of one JSON string, taken from a one-element array.
    const QByteArray arr = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(arr.mid(1, arr.size() - 2));
}

QString textForm(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}
} // namespace

QString endpointToJson(const RpcEndpoint &e)
{
    return QStringLiteral("{\"url\":%1,\"chainId\":%2}").arg(jsonString(e.url), jsonString(e.chainId));
}

std::optional<RpcEndpoint> endpointFromJson(const QString &text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    return RpcEndpoint{textForm(o.value(QStringLiteral("url"))), textForm(o.value(QStringLiteral("chainId")))};
}

bool isUsableRpcUrl(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QStringLiteral("https") && !u.host().isEmpty();
}

std::optional<qint64> parseChainId(const QString &text)
{
    static const QRegularExpression dec(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    bool ok = false;
    qint64 v = 0;
    if (dec.match(text).hasMatch())
        v = text.toLongLong(&ok, 10);
    else if (hex.match(text).hasMatch())
        v = text.mid(2).toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt;   // not a number, or too large for any chain id we accept
    return v;
}

AddCheck checkNewRpc(const QString &urlField, const QString &chainIdField, const QList<RpcEndpoint> &list,
                     qint64 allowedChainId)
{
    const QString url = urlField.trimmed();
    const QString chainId = chainIdField.trimmed();
    if (parseChainId(chainId) != std::optional<qint64>(allowedChainId)) {
        if (allowedChainId == 56)
            return {QStringLiteral("❌ Solo se permiten RPC de BNB Chain Mainnet (Chain ID 56)."), 3000};
        return {QStringLiteral("❌ Solo se permiten RPC de la red del sandbox (Chain ID %1).").arg(allowedChainId), 3000};
    }
    if (url.isEmpty())
        return {QStringLiteral("❌ Debes completar ambos campos."), 2000};
    if (!url.startsWith(QStringLiteral("https://")))
        return {QStringLiteral("❌ La URL del RPC debe comenzar con \"https://\"."), 3000};
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {QStringLiteral("❌ URL inválida. Debe incluir un dominio o dirección válida."), 3000};
    const QString normalized = normalizarRpcUrl(url);
    for (const RpcEndpoint &e : list) {
        if (normalizarRpcUrl(e.url) == normalized)
            return {QStringLiteral("⚠️ Este RPC ya está agregado."), 3000};
    }
    return {};
}

namespace {
// The member names of a JSON object text (already known to be valid), in text order.
QStringList topLevelKeys(const QString &json)
{
    QStringList keys;
    int depth = 0;
    bool expectKey = false;
    for (int i = 0; i < json.size(); ++i) {
        const QChar c = json.at(i);
        if (c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < json.size() && json.at(j) != QLatin1Char('"'))
                j += json.at(j) == QLatin1Char('\\') ? 2 : 1;
            if (depth == 1 && expectKey) {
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
    for (const ArchivedHash &a : archive)
        items.append(QStringLiteral("{\"nido\":%1,\"hash\":%2,\"razon\":%3,\"time\":%4}")
                         .arg(QString::number(a.nido), jsonString(a.hash), jsonString(a.razon), jsonString(a.time)));
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

void archiveAppend(HashArchive &archive, const HashArchive &added, int limit)
{
    archive.append(added);
    const qsizetype excess = archive.size() - std::max(limit, 0);
    if (excess > 0)
        archive.remove(0, excess);
}

bool isHashPago(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^0x[0-9a-fA-F]{64}$"));
    return re.match(text.trimmed()).hasMatch();
}

std::optional<QString> readAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(0x)?([0-9a-fA-F]{40})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString digits = m.captured(2);
    const QString lower = digits.toLower();
    if (digits != lower && digits != digits.toUpper()) {
        // Mixed case: must be the checksummed form.
        const QByteArray hash = wallet::keccak256(lower.toLatin1());
        for (int i = 0; i < 40; ++i) {
            const QChar c = digits.at(i);
            if (!c.isLetter())
                continue;
            const int nibble = (static_cast<unsigned char>(hash.at(i / 2)) >> (i % 2 ? 0 : 4)) & 0xf;
            if (c.isUpper() != (nibble >= 8))
                return std::nullopt;
        }
    }
    return QStringLiteral("0x") + lower;
}

QString shortText(const QString &text)
{
    if (text.size() <= 10)
        return text;
    return text.left(6) + QStringLiteral("...") + text.right(4);
}

QString balanceText(std::optional<double> balance)
{
    if (!balance)
        return QStringLiteral("Balance: --");
    return QStringLiteral("Balance: %1 BNB").arg(chain::formatBnb(*balance, 4));
}

QString nestLabel(const QString &name, std::optional<double> price)
{
    return QStringLiteral("%1 (%2 BNB)").arg(name, chain::formatBnb(price.value_or(0.0), 3));
}

} // namespace zumbelo::nido

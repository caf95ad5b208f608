/*
 * Turns typed or stored texts into checked values, and values into the short texts shown.
 * normalizarRpcUrl gives the one form in which URLs are compared, both when a list is cleaned and
 * when checkNewRpc looks for a duplicate. Refusals come back as nullopt or as a message with a
 * display time, so callers need no error handling beyond those. The functions keep no state
 * between calls; the static patterns are only compiled once.
 */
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
        // An incomplete entry is skipped before its URL is noted, so a later complete one with the
        // same URL still gets in: {a, " "} then {a, " 56 "} gives {a, "56"}.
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
    // Cuts only the two brackets. The quotes stay, which is why endpointToJson has none around its
    // placeholders.
    return QString::fromUtf8(arr.mid(1, arr.size() - 2));
}

QString textForm(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers go through an integer because QString::number(double) keeps six
        // significant digits: 1234567 would read "1.23457e+06".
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
    // Both texts go in with a single arg() call. Chained calls would scan the inserted URL again
    // and replace a "%2" inside it.
    return QStringLiteral("{\"url\":%1,\"chainId\":%2}").arg(jsonString(e.url), jsonString(e.chainId));
}

std::optional<RpcEndpoint> endpointFromJson(const QString &text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // The members are not validated here: "{}" gives the URL "null", which isUsableRpcUrl then
    // refuses for its missing scheme.
    return RpcEndpoint{textForm(o.value(QStringLiteral("url"))), textForm(o.value(QStringLiteral("chainId")))};
}

bool isUsableRpcUrl(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QStringLiteral("https") && !u.host().isEmpty();
}

std::optional<qint64> parseChainId(const QString &text)
{
    // Both patterns cover the whole text, so "56a" and " 56" fail and callers trim first. Only the
    // decimal form may carry a sign; "0x38" reads as 3*16+8 = 56.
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
    // An empty optional differs from the allowed id, so an empty or unreadable chain id gets the
    // same refusal as a wrong one.
    if (parseChainId(chainId) != std::optional<qint64>(allowedChainId)) {
        if (allowedChainId == 56)
            return {QStringLiteral("❌ Solo se permiten RPC de BNB Chain Mainnet (Chain ID 56)."), 3000};
        return {QStringLiteral("❌ Solo se permiten RPC de la red del sandbox (Chain ID %1).").arg(allowedChainId), 3000};
    }
    // Only the URL can still be empty here; an empty chain id was refused above.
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

std::optional<QString> readAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(0x)?([0-9a-fA-F]{40})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString digits = m.captured(2);
    const QString lower = digits.toLower();
    // Text in one letter case carries no checksum, so it is accepted without hashing.
    if (digits != lower && digits != digits.toUpper()) {
        // Mixed case: must be the checksummed form.
        const QByteArray hash = wallet::keccak256(lower.toLatin1());
        for (int i = 0; i < 40; ++i) {
            const QChar c = digits.at(i);
            if (!c.isLetter())
                continue;
            // Digit i is paired with hash nibble i: byte i/2, high half for even i, low half for
            // odd. Digit 5 uses the low half of byte 2. A letter must be upper case exactly when
            // its nibble is 8 or more.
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
    // A missing price reads as 0.000, unlike a missing balance, which balanceText shows as "--".
    return QStringLiteral("%1 (%2 BNB)").arg(name, chain::formatBnb(price.value_or(0.0), 3));
}

} // namespace zumbelo::nido

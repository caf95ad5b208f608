#pragma once
// The nest screen's pure rules: endpoint list normalisation and checks, the stored form of the
// endpoint list, address reading and short texts. The payment-hash ledger's rules are the
// ledger's own (game/hash_ledger.h).

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace zumbelo::nido {

// One JSON-RPC endpoint: two texts.
struct RpcEndpoint {
    QString url;
    QString chainId;
    bool operator==(const RpcEndpoint &o) const { return url == o.url && chainId == o.chainId; }
};

// Positions 1 to 9 of the list are the built-in ones; only later ones can be deleted.
constexpr int kBuiltInCount = 9;

// Trimmed, without trailing "/" characters.
QString normalizarRpcUrl(const QString &url);
// Normalised entries, dropping those with an empty URL or chain id and repeated URLs (the
// first occurrence wins, with its own chain id).
QList<RpcEndpoint> eliminarRpcDuplicados(const QList<RpcEndpoint> &list);

// Stored form: {"url":"…","chainId":"…"} with no white space, "url" first.
QString endpointToJson(const RpcEndpoint &e);
// A stored text: nullopt when it is not a JSON object. Members are read in their text form
// (a missing member reads "null", a number 56 reads "56").
std::optional<RpcEndpoint> endpointFromJson(const QString &text);

// An endpoint URL we can connect to: a URI with the "https" scheme and a non-empty host.
bool isUsableRpcUrl(const QString &url);

// The chain id field of the add dialog: decimal digits with an optional sign, or "0x" and
// hexadecimal digits. nullopt when it does not read as an integer.
std::optional<qint64> parseChainId(const QString &text);

// The add dialog's checks, in order. ok() when the endpoint can be added.
struct AddCheck {
    QString message;   // empty when all checks pass
    int durationMs = 0;
    bool ok() const { return message.isEmpty(); }
};
// `allowedChainId`: the profile's chain (56 but on the sandbox); the refusal names it.
AddCheck checkNewRpc(const QString &url, const QString &chainId, const QList<RpcEndpoint> &list,
                     qint64 allowedChainId = 56);

// An address in one letter case or in the checksummed mixed-case form, with or without
// "0x"; the canonical "0x" + 40 lower-case digits, or nullopt.
std::optional<QString> readAddress(const QString &text);

// A text of more than 10 characters as its first 6, "..." and its last 4.
QString shortText(const QString &text);

// "Balance: --" / "Balance: 1.5000 BNB".
QString balanceText(std::optional<double> balance);
// "Nido Cripto 1 (0.010 BNB)".
QString nestLabel(const QString &name, std::optional<double> price);

} // namespace zumbelo::nido

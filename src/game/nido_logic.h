#pragma once
// The nest screen's pure rules: endpoint list normalisation and checks, the stored forms of
// the endpoint list and of the payment-hash ledger, address reading and short texts.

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

// The payment-hash ledger: nest number to hashes, oldest first, in insertion order.
using PaymentLedger = QList<std::pair<int, QStringList>>;
// A JSON object whose member names are decimal integers and whose values are arrays of texts.
Result<PaymentLedger> parsePaymentLedger(const QString &json);
QString serializePaymentLedger(const PaymentLedger &ledger);
// The nest's hashes, oldest first (empty when the nest has no entry).
QStringList ledgerHashes(const PaymentLedger &ledger, int nido);
// Appends at the end of the nest's list unless the nest already holds it (any case); a nest
// without an entry gets one, placed last.
void ledgerAppend(PaymentLedger &ledger, int nido, const QString &hash);
// Replaces the nest's list, keeping its place; an empty list removes the nest.
void ledgerReplace(PaymentLedger &ledger, int nido, const QStringList &hashes);

// The archive of hashes dropped from the ledger (keyring key "paymentHashesArchivo"): a JSON
// array of {"nido","hash","razon","time"} objects, oldest first, at most kHashArchiveLimit.
// "razon" is "usado" (spent by this wallet) or "malformado" (not a payment hash; "hash" is the
// stored text as it was); "time" is the moment of the drop in ISO 8601 UTC.
constexpr int kHashArchiveLimit = 100;
struct ArchivedHash {
    int nido = 0;
    QString hash;
    QString razon;
    QString time;
    bool operator==(const ArchivedHash &o) const
    {
        return nido == o.nido && hash == o.hash && razon == o.razon && time == o.time;
    }
};
using HashArchive = QList<ArchivedHash>;
// Fails on anything but an array of such objects (a text that is not ours is never rewritten).
Result<HashArchive> parseHashArchive(const QString &json);
QString serializeHashArchive(const HashArchive &archive);
// Appends `added` in order, then removes the oldest entries beyond `limit`.
void archiveAppend(HashArchive &archive, const HashArchive &added, int limit = kHashArchiveLimit);

// A payment hash as typed or stored: "0x" and 64 hex digits once surrounding white space is
// removed ("0X" is not accepted).
bool isHashPago(const QString &text);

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

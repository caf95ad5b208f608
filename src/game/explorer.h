#pragma once
// The block explorer built in for a chain: BNB Smart Chain's public explorer for chain 56 and
// its testnet explorer for chain 97; none for any other chain (the sandbox). Links are built
// only from well-formed hashes and addresses, so nothing typed or received can steer a URL.

#include <QString>
#include <QUrl>
#include <optional>

namespace zumbelo::game {

// The label of every explorer link.
inline const QString kVerEnExplorador = QStringLiteral("Ver en el explorador");

struct Explorer {
    QString name;   // "BscScan", "BscScan Testnet"
    QUrl base;      // without a trailing "/"
};

// The built-in explorer of `chainId`, if any.
std::optional<Explorer> explorerFor(quint64 chainId);

// Each gives an empty QUrl when the chain has no explorer or the value is malformed.
// A transaction: "0x" + 64 hex digits.
QUrl explorerTxUrl(quint64 chainId, const QString &txHash);
// An account or contract: "0x" + 40 hex digits.
QUrl explorerAddressUrl(quint64 chainId, const QString &address);
// The contract's event list.
QUrl explorerEventsUrl(quint64 chainId, const QString &contract);
// A block.
QUrl explorerBlockUrl(quint64 chainId, quint64 block);

} // namespace zumbelo::game

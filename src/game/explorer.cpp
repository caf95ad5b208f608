/*
 * Builds block explorer links for two known chains and yields an empty QUrl for anything else.
 * Hashes and addresses first pass through hexOf, which checks and lower-cases them; join then
 * looks up the chain's base and appends the path. Block numbers go straight to join.
 */
#include "game/explorer.h"

#include <QRegularExpression>

namespace zumbelo::game {

namespace {

// Accepts "0x" plus exactly `digits` hex digits after trimming; the + 2 counts the prefix, so an
// address must be 42 characters. An upper-case "0X" fails.
std::optional<QString> hexOf(const QString &text, int digits)
{
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    const QString t = text.trimmed();
    if (t.size() != digits + 2 || !hex.match(t).hasMatch())
        return std::nullopt;
    return t.toLower();
}

QUrl join(quint64 chainId, const QString &path, const QString &fragment = {})
{
    const auto e = explorerFor(chainId);
    if (!e)
        return {};
    // `path` must start with "/", because the base has no trailing one.
    QUrl url(e->base.toString() + path);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

} // namespace

std::optional<Explorer> explorerFor(quint64 chainId)
{
    switch (chainId) {
    case 56: return Explorer{QStringLiteral("BscScan"), QUrl(QStringLiteral("https://bscscan.com"))};
    case 97: return Explorer{QStringLiteral("BscScan Testnet"), QUrl(QStringLiteral("https://testnet.bscscan.com"))};
    default: return std::nullopt;
    }
}

QUrl explorerTxUrl(quint64 chainId, const QString &txHash)
{
    const auto h = hexOf(txHash, 64);
    return h ? join(chainId, QStringLiteral("/tx/") + *h) : QUrl();
}

QUrl explorerAddressUrl(quint64 chainId, const QString &address)
{
    const auto a = hexOf(address, 40);
    return a ? join(chainId, QStringLiteral("/address/") + *a) : QUrl();
}

QUrl explorerEventsUrl(quint64 chainId, const QString &contract)
{
    const auto a = hexOf(contract, 40);
    return a ? join(chainId, QStringLiteral("/address/") + *a, QStringLiteral("events")) : QUrl();
}

QUrl explorerBlockUrl(quint64 chainId, quint64 block)
{
    return join(chainId, QStringLiteral("/block/") + QString::number(block));
}

} // namespace zumbelo::game

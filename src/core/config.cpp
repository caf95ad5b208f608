/*
 * Builds the settings the program runs with, either from constants of the build or from a sandbox
 * descriptor in JSON, and holds the one profile in force. The descriptor is checked field by
 * field; the first bad field ends the reading with an error text, and an AppConfig is filled only
 * once every check has passed. Reading a descriptor does not put it in force: the caller hands the
 * result to setCurrent(). That assigns over the same object current() refers to, so references
 * taken earlier see the new values.
 */
#include "core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#ifndef ZUMBELO_VRF_COORDINATOR
#error "ZUMBELO_VRF_COORDINATOR must be defined by the build"
#endif
#ifndef ZUMBELO_CONTRACT_ADDRESS
#error "ZUMBELO_CONTRACT_ADDRESS must be defined by the build"
#endif
#ifndef ZUMBELO_PREVIOUS_CONTRACTS
#error "ZUMBELO_PREVIOUS_CONTRACTS must be defined by the build"
#endif

namespace zumbelo {

namespace {
AppConfig &currentConfig()
{
    // Built on first use, which makes mainnet the profile for a program that never calls
    // setCurrent().
    static AppConfig config = AppConfig::mainnet();
    return config;
}

// 127.0.0.0/8 as four decimal parts, ::1, or the name localhost (QUrl gives hosts in lower
// case and IPv6 addresses in their short form, without brackets). Any other form is refused.
bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    // Empty parts are kept, so "127..0.1" still counts four and falls to the pattern below, while
    // "127.0.0.1.nip.io" gives six and is refused by the count.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    // Leading zeros are refused because some parsers read "010" as octal 8. The pattern lets 256
    // to 999 through, hence the separate limit of 255.
    static const QRegularExpression octet(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    for (const QString &p : parts) {
        if (!octet.match(p).hasMatch() || p.toInt() > 255)
            return false;
    }
    return parts.first() == QLatin1String("127");
}
} // namespace

AppConfig AppConfig::mainnet()
{
    AppConfig c;
    c.contractAddress = QStringLiteral(ZUMBELO_CONTRACT_ADDRESS);
    c.vrfCoordinator = QStringLiteral(ZUMBELO_VRF_COORDINATOR);
    // Skipping empty parts makes an empty build constant an empty list, not a list holding one
    // empty address.
    c.previousContracts = QStringLiteral(ZUMBELO_PREVIOUS_CONTRACTS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    c.chainId = 56;
    // Every endpoint here plays whole games: the game reads the contract's records with
    // eth_call, no logs. Those that also serve eth_getLogs come first; BNB Chain's own
    // dataseed endpoints disable it and close the list (see README, "Built-in endpoints").
    c.defaultRpcUrls = {
        QStringLiteral("https://bsc-rpc.publicnode.com"),
        QStringLiteral("https://bsc.drpc.org"),
        QStringLiteral("https://1rpc.io/bnb"),
        QStringLiteral("https://bsc.meowrpc.com"),
        QStringLiteral("https://binance.llamarpc.com"),
        QStringLiteral("https://bsc-dataseed.bnbchain.org/"),
        QStringLiteral("https://bsc-dataseed1.defibit.io/"),
        QStringLiteral("https://bsc-dataseed1.ninicoin.io/"),
        QStringLiteral("https://bsc-dataseed2.bnbchain.org/"),
    };
    c.keyringService = QStringLiteral("zumbelo");
    return c;
}

Result<AppConfig> AppConfig::fromSandboxDescriptor(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return makeError(QStringLiteral("No se pudo leer el descriptor del sandbox: %1").arg(path));
    // One byte past the limit is enough to tell a file of exactly 65536 bytes from a larger one,
    // and no more than 65537 bytes are loaded whatever the file's size.
    const QByteArray content = f.read(kMaxSandboxDescriptorBytes + 1);
    if (content.size() > kMaxSandboxDescriptorBytes)
        return makeError(QStringLiteral("Descriptor del sandbox demasiado grande (más de %1 KiB): %2")
                             .arg(kMaxSandboxDescriptorBytes / 1024)
                             .arg(path));
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(content, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return makeError(QStringLiteral("Descriptor del sandbox inválido: %1").arg(path));
    const QJsonObject o = doc.object();

    const QString rpcUrl = o.value(QStringLiteral("rpcUrl")).toString();
    // Strict mode refuses a malformed address where the default mode would try to repair it. The
    // URL object serves for the checks only; the text as written goes into the profile.
    const QUrl url(rpcUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return makeError(QStringLiteral("Descriptor del sandbox: rpcUrl debe ser https"));
    if (!isLoopbackHost(url.host()))
        return makeError(QStringLiteral("Descriptor del sandbox: rpcUrl debe apuntar a este equipo "
                                        "(127.0.0.0/8, ::1 o localhost), no a %1")
                             .arg(url.host()));
    const QJsonValue chainIdValue = o.value(QStringLiteral("chainId"));
    // A number and a decimal string are both taken, so 56 and "56" mean the same. A missing key, a
    // fraction or text that is no number becomes 0, which the next check refuses.
    const int chainId = chainIdValue.isString() ? chainIdValue.toString().toInt() : chainIdValue.toInt();
    if (chainId <= 0)
        return makeError(QStringLiteral("Descriptor del sandbox: chainId inválido"));
    static const QRegularExpression addrRe(QStringLiteral("^0x[0-9a-fA-F]{40}$"));
    const QString address = o.value(QStringLiteral("contractAddress")).toString();
    if (!addrRe.match(address).hasMatch())
        return makeError(QStringLiteral("Descriptor del sandbox: contractAddress inválido"));
    const QJsonValue coordinator = o.value(QStringLiteral("coordinatorAddress"));
    // Only a missing key counts as "no coordinator". An empty string, null or a number is present
    // and yields empty text, which the pattern refuses.
    if (!coordinator.isUndefined() && !addrRe.match(coordinator.toString()).hasMatch())
        return makeError(QStringLiteral("Descriptor del sandbox: coordinatorAddress inválido"));
    QStringList previous;
    const QJsonValue previousValue = o.value(QStringLiteral("previousContracts"));
    if (!previousValue.isUndefined() && !previousValue.isArray())
        return makeError(QStringLiteral("Descriptor del sandbox: previousContracts debe ser una lista"));
    // A missing list converts to an empty array, so the loop does not run and the result stays
    // empty.
    for (const QJsonValue &v : previousValue.toArray()) {
        const QString p = v.toString().toLower();
        // Both sides are compared in lower case, so the current contract is recognised under other
        // capitals. An entry that is not a string becomes empty text and fails the pattern.
        if (!addrRe.match(p).hasMatch() || p == address.toLower())
            return makeError(QStringLiteral("Descriptor del sandbox: previousContracts inválido"));
        // Repeats are dropped at their later places, which keeps the order of the descriptor.
        if (!previous.contains(p))
            previous.append(p);
    }
    QString ca = o.value(QStringLiteral("caCertificate")).toString();
    // A relative path counts from the descriptor's folder, not the working directory: "ca.pem"
    // beside /tmp/s/sandbox.json becomes /tmp/s/ca.pem. An empty value is left alone, since
    // resolving it would give the folder itself, which exists and would pass the check below.
    if (!ca.isEmpty() && QFileInfo(ca).isRelative())
        ca = QFileInfo(path).dir().absoluteFilePath(ca);
    if (ca.isEmpty() || !QFileInfo::exists(ca))
        return makeError(QStringLiteral("Descriptor del sandbox: falta el certificado %1").arg(ca));

    AppConfig c;
    c.sandbox = true;
    c.contractAddress = address.toLower();
    // A missing coordinator turns into empty text here, the value that means it is not checked.
    c.vrfCoordinator = coordinator.toString().toLower();
    c.previousContracts = previous;
    c.chainId = chainId;
    // The descriptor's endpoint is the whole list, so no mainnet address is among the sandbox's
    // defaults.
    c.defaultRpcUrls = {rpcUrl};
    c.keyringService = QStringLiteral("zumbelo-sandbox");
    c.settingsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                     + QStringLiteral("/zumbelo/sandbox.conf");
    c.caCertificate = ca;
    c.trustedRpcUrl = rpcUrl;
    return c;
}

const AppConfig &AppConfig::current() { return currentConfig(); }

void AppConfig::setCurrent(AppConfig config) { currentConfig() = std::move(config); }

} // namespace zumbelo

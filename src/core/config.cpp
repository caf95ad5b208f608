#include "core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#ifndef ZUMBELO_CONTRACT_ADDRESS
#error "ZUMBELO_CONTRACT_ADDRESS must be defined by the build"
#endif

namespace zumbelo {

namespace {
AppConfig &currentConfig()
{
    static AppConfig config = AppConfig::mainnet();
    return config;
}
} // namespace

AppConfig AppConfig::mainnet()
{
    AppConfig c;
    c.contractAddress = QStringLiteral(ZUMBELO_CONTRACT_ADDRESS);
    c.chainId = 56;
    // Endpoints that serve eth_getLogs and log filters come first: the draw is followed
    // through logs. BNB Chain's own dataseed endpoints disable eth_getLogs, so they close
    // the list (see README, "Built-in endpoints").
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
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return makeError(QStringLiteral("Descriptor del sandbox inválido: %1").arg(path));
    const QJsonObject o = doc.object();

    const QString rpcUrl = o.value(QStringLiteral("rpcUrl")).toString();
    const QUrl url(rpcUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return makeError(QStringLiteral("Descriptor del sandbox: rpcUrl debe ser https"));
    const QJsonValue chainIdValue = o.value(QStringLiteral("chainId"));
    const int chainId = chainIdValue.isString() ? chainIdValue.toString().toInt() : chainIdValue.toInt();
    if (chainId <= 0)
        return makeError(QStringLiteral("Descriptor del sandbox: chainId inválido"));
    static const QRegularExpression addrRe(QStringLiteral("^0x[0-9a-fA-F]{40}$"));
    const QString address = o.value(QStringLiteral("contractAddress")).toString();
    if (!addrRe.match(address).hasMatch())
        return makeError(QStringLiteral("Descriptor del sandbox: contractAddress inválido"));
    QString ca = o.value(QStringLiteral("caCertificate")).toString();
    if (!ca.isEmpty() && QFileInfo(ca).isRelative())
        ca = QFileInfo(path).dir().absoluteFilePath(ca);
    if (ca.isEmpty() || !QFileInfo::exists(ca))
        return makeError(QStringLiteral("Descriptor del sandbox: falta el certificado %1").arg(ca));

    AppConfig c;
    c.sandbox = true;
    c.contractAddress = address.toLower();
    c.chainId = chainId;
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

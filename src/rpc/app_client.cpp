/*
 * Builds RPC clients whose trusted certificate authorities depend on the URL and the given
 * configuration.
 */
#include "rpc/app_client.h"

namespace zumbelo::rpc {

ClientOptions clientOptionsFor(const QUrl &url, ClientOptions base, const AppConfig &config)
{
    base.extraCaCertificates.clear();
    base.extraCaCertificatesOnly = false;
    if (config.caCertificate.isEmpty() || config.trustedRpcUrl.isEmpty())
        return base;
    const QUrl trusted(config.trustedRpcUrl);
    // port(443) fills in a missing port, so a URL without one matches a trusted URL that names
    // 443; one that uses another scheme gets no extra authority.
    if (url.scheme() != QLatin1String("https")
        || url.host().compare(trusted.host(), Qt::CaseInsensitive) != 0 || url.port(443) != trusted.port(443))
        return base;
    base.extraCaCertificates = QSslCertificate::fromPath(config.caCertificate);
    base.extraCaCertificatesOnly = true;
    return base;
}

RpcClient *makeAppClient(const QUrl &url, ClientOptions base, QObject *parent)
{
    return new RpcClient(url, clientOptionsFor(url, std::move(base)), parent);
}

} // namespace zumbelo::rpc

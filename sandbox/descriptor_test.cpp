// The running devchain as the app sees it: its descriptor loads as the sandbox profile, and
// Qt's TLS reaches the endpoint only when it trusts the chain's own certificate.
#include "core/config.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

using zumbelo::AppConfig;

class DescriptorTest : public QObject {
    Q_OBJECT

    QString path = qEnvironmentVariable("ZUMBELO_DEVCHAIN");

    // Posts one JSON-RPC call; returns the reply's JSON, or the network error text.
    static QPair<QJsonObject, QString> post(const QString &url, const QList<QSslCertificate> &ca)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req{QUrl(url)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!ca.isEmpty())
            ssl.setCaCertificates(ca);
        req.setSslConfiguration(ssl);
        QNetworkReply *reply = nam.post(req, R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})");
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QString error = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return {body, error};
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(path), "ZUMBELO_DEVCHAIN must name the devchain's chain.json"); }

    void loadsAsSandboxProfile()
    {
        const auto config = AppConfig::fromSandboxDescriptor(path);
        QVERIFY2(config.ok(), qPrintable(config.ok() ? QString() : config.errorText()));
        QVERIFY(config->sandbox);
        // The descriptor's chain id is the sandbox's own, the one the app knows for it.
        QCOMPARE(config->chainId, AppConfig::kSandboxChainId);
        QVERIFY(config->chainId != 56);
        QCOMPARE(config->defaultRpcUrls.size(), 1);
        QVERIFY(config->defaultRpcUrls.first().startsWith("https://127.0.0.1:"));
        QCOMPARE(config->trustedRpcUrl, config->defaultRpcUrls.first());
        QVERIFY(QFile::exists(config->caCertificate));
    }

    void endpointTrustedOnlyWithItsCertificate()
    {
        const auto config = AppConfig::fromSandboxDescriptor(path);
        QVERIFY(config.ok());
        const auto ca = QSslCertificate::fromPath(config->caCertificate);
        QCOMPARE(ca.size(), 1);

        const auto [body, error] = post(config->trustedRpcUrl, ca);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(body.value("result").toString(), QStringLiteral("0x%1").arg(AppConfig::kSandboxChainId, 0, 16));

        const auto untrusted = post(config->trustedRpcUrl, {});
        QVERIFY2(!untrusted.second.isEmpty(), "the self-made certificate must not pass the system's trust");
    }
};

QTEST_GUILESS_MAIN(DescriptorTest)
#include "descriptor_test.moc"

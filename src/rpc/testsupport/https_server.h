#pragma once
// A loopback HTTPS server for the client's tests: answers each JSON-RPC request through a
// handler, or misbehaves on purpose (reset, close, silence, non-JSON, huge or endless bodies,
// redirects).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <optional>

namespace zumbelo::rpc::test {

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl command.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static std::optional<TestCertificate> make(const QString &dir);
};

struct Answer {
    // Endless: a chunked body that never ends, streamed until the client cuts the connection.
    enum class Kind { Http, Reset, Close, Silent, Endless };
    Kind kind = Kind::Http;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    bool chunked = false;
    QList<QByteArray> headers;  // extra header lines, e.g. "Location: https://..."

    static Answer result(const QJsonObject &request, const QJsonValue &result);
    static Answer error(const QJsonObject &request, int code, const QString &message, const QJsonValue &data = {});
    static Answer raw(int status, QByteArray contentType, QByteArray body);
    static Answer of(Kind kind);
    static Answer redirect(int status, const QUrl &location);
};

class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    explicit HttpsServer(const TestCertificate &cert, QObject *parent = nullptr);
    bool start();  // listens on 127.0.0.1, any free port
    QUrl url() const;

    std::function<Answer(const QJsonObject &request)> handler;
    QList<QJsonObject> requests;  // every request received, in order
    int connections = 0;          // TCP connections accepted
    qint64 streamedBytes = 0;     // body bytes written for Endless answers
    bool streamCut = false;       // the client closed a connection carrying an Endless answer
    QStringList methods() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QSslSocket *socket, QByteArray &buffer);
    TestCertificate m_cert;
};

// A port on 127.0.0.1 with nothing listening (bound once, then released).
quint16 closedPort();

} // namespace zumbelo::rpc::test

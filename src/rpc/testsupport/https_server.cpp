/*
 * Plays the node for the client's tests: it accepts TLS connections on loopback, cuts HTTP
 * requests out of the byte stream and writes back what the handler chooses. incomingConnection()
 * sets up a socket with its own buffer, and serve() runs whenever bytes arrive, answering the
 * complete requests in that buffer. The Answer functions build the replies, from plain JSON-RPC to
 * faults. Requests, connections and streamed bytes are counted in public members that a test reads
 * afterwards. Everything runs on the event loop of the server's thread, so a test has to keep that
 * loop turning while it waits.
 */
#include "https_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace zumbelo::rpc::test {

// Writes cert.pem and key.pem to `dir` and reads both back into memory, so the files aren't needed
// after the call. Returns nothing if openssl can't be started, fails or takes more than 30
// seconds, or if a file can't be read or parsed.
std::optional<TestCertificate> TestCertificate::make(const QString &dir)
{
    const QString certPath = dir + QStringLiteral("/cert.pem");
    const QString keyPath = dir + QStringLiteral("/key.pem");
    QProcess p;
    // -nodes leaves the key without a passphrase, as none is given when it is read below. The
    // alternative names cover both ways the tests reach the server, by address and as localhost.
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
             QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return std::nullopt;
    QFile c(certPath), k(keyPath);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate t;
    const auto certs = QSslCertificate::fromData(c.readAll(), QSsl::Pem);
    if (certs.isEmpty())
        return std::nullopt;
    t.certificate = certs.first();
    // The algorithm has to agree with "-newkey ec" above, or the key comes out null.
    t.key = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
    if (t.key.isNull())
        return std::nullopt;
    return t;
}

// Copies the request's id into the answer, because the client refuses an answer whose id is not
// its own.
Answer Answer::result(const QJsonObject &request, const QJsonValue &result)
{
    QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), request.value(QLatin1String("id"))},
                  {QStringLiteral("result"), result}};
    return raw(200, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A JSON-RPC error travels with HTTP status 200; for an HTTP failure use raw().
Answer Answer::error(const QJsonObject &request, int code, const QString &message, const QJsonValue &data)
{
    QJsonObject e{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined())
        e.insert(QStringLiteral("data"), data);
    QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), request.value(QLatin1String("id"))},
                  {QStringLiteral("error"), e}};
    return raw(200, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Leaves the kind at Http and chunked at false; a caller that wants a chunked body sets the flag
// on the returned Answer.
Answer Answer::raw(int status, QByteArray contentType, QByteArray body)
{
    Answer a;
    a.status = status;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    return a;
}

Answer Answer::redirect(int status, const QUrl &location)
{
    Answer a = raw(status, "text/html", "<html>Moved</html>");
    a.headers << "Location: " + location.toEncoded();
    return a;
}

Answer Answer::of(Kind kind)
{
    Answer a;
    a.kind = kind;
    return a;
}

HttpsServer::HttpsServer(const TestCertificate &cert, QObject *parent)
    : QTcpServer(parent)
    , m_cert(cert)
{
}

// Port 0 lets the system pick a free one, so url() is of use after this has succeeded and not
// before.
bool HttpsServer::start() { return listen(QHostAddress(QHostAddress::LocalHost), 0); }

QUrl HttpsServer::url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(serverPort())); }

// A request whose body was not a JSON object shows up here as an empty string, so positions match
// those in `requests`.
QStringList HttpsServer::methods() const
{
    QStringList m;
    for (const auto &r : requests)
        m << r.value(QLatin1String("method")).toString();
    return m;
}

// Takes over the raw descriptor to make a TLS socket of it. The socket isn't added to the server's
// pending connections; its signals drive it from here on.
void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Counted before the handshake, so a client that then refuses the certificate is included.
    ++connections;
    socket->setLocalCertificate(m_cert.certificate);
    socket->setPrivateKey(m_cert.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Holds a request that arrives in pieces until it is complete. The lambda shares ownership, so
    // the buffer lives as long as the connection to readyRead.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        serve(socket, *buffer);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate drops the connection during the handshake.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    // Has to come after the certificate and key are set, since the handshake uses them.
    socket->startServerEncryption();
}

// Answers the complete requests in `buffer` and leaves a partial one for the next call. The loop
// matters when several requests arrive in one read, as no further readyRead would come for them.
void HttpsServer::serve(QSslSocket *socket, QByteArray &buffer)
{
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            // Trimming drops the "\r" left by the split. Names are compared in lower case, as HTTP
            // header names ignore case, and 15 is the length of "content-length:". Without that
            // header the body counts as empty.
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line that ends the headers. With the end at 100 and a length of 50,
        // 154 bytes must be there.
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        requests << request;
        const Answer a = handler ? handler(request) : Answer::result(request, QJsonValue());
        switch (a.kind) {
        // The connection stays open with nothing written, so the client's own timeout has to end
        // the wait.
        case Answer::Kind::Silent:
            return;
        case Answer::Kind::Close:
            socket->disconnectFromHost();
            return;
        case Answer::Kind::Reset: {
            // SO_LINGER with a zero time-out makes close() send a reset instead of a FIN.
            linger l{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            // Closes the descriptor at once, so the option must be set before this.
            socket->abort();
            return;
        }
        case Answer::Kind::Endless: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            const QByteArray chunk(16 * 1024, 'a');
            // A chunk is its size in hex, a line break, the bytes and another line break: "4000"
            // for 16384 bytes, 16392 with the framing.
            const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            // The socket owns the timer, so the stream stops when the socket is deleted.
            auto *pump = new QTimer(socket);
            connect(pump, &QTimer::timeout, socket, [this, socket, framed] {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                // Holds back while 256 KiB are waiting, counted before and after encryption.
                // Without this a slow client would make the server's memory grow, and
                // streamedBytes would run far ahead of what was sent.
                if (socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024) {
                    socket->write(framed);
                    streamedBytes += framed.size();
                }
            });
            // Depending on how the client leaves, either signal may come, so both set the flag.
            const auto cut = [this] { streamCut = true; };
            connect(socket, &QSslSocket::disconnected, this, cut);
            connect(socket, &QSslSocket::errorOccurred, this, cut);
            pump->start(2);
            return;
        }
        case Answer::Kind::Http:
            break;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " "
                        + (a.status == 200   ? "OK"
                           : a.status == 429 ? "Too Many Requests"
                           : a.status / 100 == 3 ? "Redirect"
                                                 : "Error")
                        + "\r\n";
        head += "Content-Type: " + a.contentType + "\r\n";
        for (const QByteArray &h : a.headers)
            head += h + "\r\n";
        // Sends the whole body as one chunk and then the closing chunk of size 0. The client isn't
        // told the size in a header and has to count as it reads.
        if (a.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            socket->write(head);
            socket->write(QByteArray::number(a.body.size(), 16) + "\r\n" + a.body + "\r\n0\r\n\r\n");
        } else {
            head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n";
            socket->write(head + a.body);
        }
    }
}

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress(QHostAddress::LocalHost), 0);
    // Must be read before close(), after which the server reports port 0.
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace zumbelo::rpc::test

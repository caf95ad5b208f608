// The sandbox descriptor's limits: an endpoint on this machine only, and a bounded file.
#include "core/config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;

// The tests write a descriptor to a temporary folder and read it back through
// fromSandboxDescriptor(), so the file handling is covered along with the checks on the fields.
class ConfigTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Each call overwrites the same file, so a descriptor must be parsed before the next is
    // written. The file object closes on return, which flushes the content before the parser opens
    // it. A failed write gives an empty path, which the parser then cannot open.
    QString write(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("sandbox.json"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return {};
        return path;
    }

    // A descriptor with just the required fields, plus a "padding" key the parser does not look
    // at, which lets a test choose the file's size. The contract address has capitals on purpose,
    // and the certificate path is relative, so it resolves to the file made in initTestCase().
    static QByteArray descriptor(const QString &rpcUrl, const QByteArray &padding = {})
    {
        QJsonObject o{{"rpcUrl", rpcUrl},
                      {"chainId", 56},
                      {"contractAddress", "0x5FbDB2315678afecb367f032d93F642f64180aa3"},
                      {"caCertificate", "ca.pem"},
                      {"padding", QString::fromLatin1(padding)}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile ca(m_dir.filePath(QStringLiteral("ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        // The content need not be a real certificate: the parser asks only whether the file
        // exists.
        ca.write("certificate");
    }

    void rpcHost_data()
    {
        QTest::addColumn<QString>("rpcUrl");
        QTest::addColumn<bool>("ok");
        QTest::newRow("127.0.0.1") << "https://127.0.0.1:8546" << true;
        QTest::newRow("elsewhere in 127/8") << "https://127.200.3.4:8546/" << true;
        QTest::newRow("localhost") << "https://localhost:8546" << true;
        // Accepted because QUrl lowers the host before the comparison; the text of the URL itself
        // keeps its capitals.
        QTest::newRow("LOCALHOST") << "https://LOCALHOST:8546" << true;
        QTest::newRow("::1") << "https://[::1]:8546" << true;
        QTest::newRow("::1 written out") << "https://[0:0:0:0:0:0:0:1]:8546" << true;
        QTest::newRow("private network") << "https://192.168.1.10:8546" << false;
        QTest::newRow("just past 127/8") << "https://128.0.0.1:8546" << false;
        QTest::newRow("any address") << "https://0.0.0.0:8546" << false;
        QTest::newRow("public name") << "https://bsc-rpc.publicnode.com" << false;
        QTest::newRow("name under localhost") << "https://localhost.example.com:8546" << false;
        // Begins like a loopback address but splits into six parts, so the count of four refuses
        // it.
        QTest::newRow("name starting 127") << "https://127.0.0.1.nip.io:8546" << false;
        QTest::newRow("other IPv6") << "https://[::2]:8546" << false;
        QTest::newRow("IPv4-mapped") << "https://[::ffff:10.0.0.1]:8546" << false;
        // Three digits without a leading zero satisfy the octet pattern, so this row depends on
        // the limit of 255.
        QTest::newRow("octet too large") << "https://127.0.0.256:8546" << false;
        QTest::newRow("http") << "http://127.0.0.1:8546" << false;
    }
    void rpcHost()
    {
        QFETCH(QString, rpcUrl);
        QFETCH(bool, ok);
        const auto c = AppConfig::fromSandboxDescriptor(write(descriptor(rpcUrl)));
        QVERIFY2(c.ok() == ok, c.ok() ? "accepted" : qPrintable(c.errorText()));
        if (ok) {
            // The URL is kept as written, so the rows with capitals or a trailing "/" must come
            // back unchanged.
            QCOMPARE(c->trustedRpcUrl, rpcUrl);
            QCOMPARE(c->keyringService, QStringLiteral("zumbelo-sandbox"));
        } else if (rpcUrl.startsWith("https")) {
            // The http row is stopped earlier, by the scheme check, and carries another text. The
            // refused https rows must fail on the host and not on some other field.
            QVERIFY2(c.errorText().contains("debe apuntar a este equipo"), qPrintable(c.errorText()));
        }
    }

    // The coordinator the contract must name: taken in lower case, optional, never malformed.
    void coordinator()
    {
        // Adds the field to a valid descriptor, so a refusal can only come from that field. An
        // undefined value stands for leaving the key out.
        auto with = [](const QJsonValue &coordinator) {
            QJsonObject o = QJsonDocument::fromJson(descriptor("https://127.0.0.1:8546")).object();
            if (!coordinator.isUndefined())
                o.insert("coordinatorAddress", coordinator);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const auto given = AppConfig::fromSandboxDescriptor(write(with("0xE7f1725E7734CE288F8367e1Bb143E90bb3F0512")));
        QVERIFY2(given.ok(), qPrintable(given.ok() ? QString() : given.errorText()));
        QCOMPARE(given->vrfCoordinator, QStringLiteral("0xe7f1725e7734ce288f8367e1bb143e90bb3f0512"));
        const auto absent = AppConfig::fromSandboxDescriptor(write(with(QJsonValue::Undefined)));
        QVERIFY(absent.ok());
        QVERIFY(absent->vrfCoordinator.isEmpty());
        // Three ways to be malformed: too few digits, present but empty, and not a string. The
        // empty one must fail although a missing key is accepted.
        for (const QJsonValue &bad : {QJsonValue("0x1234"), QJsonValue(""), QJsonValue(7)}) {
            const auto c = AppConfig::fromSandboxDescriptor(write(with(bad)));
            QVERIFY(!c.ok());
            QVERIFY2(c.errorText().contains("coordinatorAddress"), qPrintable(c.errorText()));
        }
        // The build's own: 0x and 40 lower-case digits.
        QVERIFY(QRegularExpression("^0x[0-9a-f]{40}$").match(AppConfig::mainnet().vrfCoordinator).hasMatch());
    }

    // Earlier contracts: optional, read in lower case once each; anything but a list of
    // addresses other than the current contract is refused.
    void previousContracts()
    {
        auto with = [](const QJsonValue &previous) {
            QJsonObject o = QJsonDocument::fromJson(descriptor("https://127.0.0.1:8546")).object();
            o.insert("previousContracts", previous);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        // The first two entries are one address in different capitals. They fold into one, so
        // three entries give two, in lower case and in the order first seen.
        const auto given = AppConfig::fromSandboxDescriptor(write(with(QJsonArray{
            "0xE7f1725E7734CE288F8367e1Bb143E90bb3F0512", "0xe7f1725e7734ce288f8367e1bb143e90bb3f0512",
            "0x9fE46736679d2D9a65F0992F2272dE9f3c7fa6e0"})));
        QVERIFY2(given.ok(), qPrintable(given.ok() ? QString() : given.errorText()));
        QCOMPARE(given->previousContracts, (QStringList{"0xe7f1725e7734ce288f8367e1bb143e90bb3f0512",
                                                        "0x9fe46736679d2d9a65f0992f2272de9f3c7fa6e0"}));
        QVERIFY(AppConfig::fromSandboxDescriptor(write(descriptor("https://127.0.0.1:8546")))->previousContracts.isEmpty());
        // In turn: a bare address instead of a list, an address that is too short, a number, and
        // the current contract itself. The last is written in lower case while the descriptor has
        // it with capitals, so it is caught only if the comparison ignores case.
        for (const QJsonValue &bad : {QJsonValue("0xe7f1725e7734ce288f8367e1bb143e90bb3f0512"), QJsonValue(QJsonArray{"0x1234"}),
                                      QJsonValue(QJsonArray{7}),
                                      QJsonValue(QJsonArray{"0x5fbdb2315678afecb367f032d93f642f64180aa3"})}) {
            const auto c = AppConfig::fromSandboxDescriptor(write(with(bad)));
            QVERIFY(!c.ok());
            QVERIFY2(c.errorText().contains("previousContracts"), qPrintable(c.errorText()));
        }
        // The build may name no earlier contracts, in which case there is nothing to check here.
        for (const QString &a : AppConfig::mainnet().previousContracts)
            QVERIFY(QRegularExpression("^0x[0-9a-f]{40}$").match(a).hasMatch());
    }

    void sizeCap()
    {
        const QByteArray base = descriptor("https://127.0.0.1:8546");
        // A space takes one byte in the JSON text and needs no escaping, so filling the empty
        // padding with this many brings the file to exactly the limit.
        const qsizetype room = AppConfig::kMaxSandboxDescriptorBytes - base.size();
        const QByteArray atCap = descriptor("https://127.0.0.1:8546", QByteArray(room, ' '));
        QCOMPARE(atCap.size(), AppConfig::kMaxSandboxDescriptorBytes);
        QVERIFY(AppConfig::fromSandboxDescriptor(write(atCap)).ok());
        // A space after the closing brace is still valid JSON, so the 65537th byte can be refused
        // for the size alone.
        const auto over = AppConfig::fromSandboxDescriptor(write(atCap + ' '));
        QVERIFY(!over.ok());
        QVERIFY2(over.errorText().contains("demasiado grande"), qPrintable(over.errorText()));
    }
};

// The guiless main makes a core application only, so these tests run without a display.
QTEST_GUILESS_MAIN(ConfigTest)
#include "config_test.moc"

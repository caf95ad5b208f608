// The session models as several screens use them: a later use of a model ends an earlier
// one's without being undone by that one's close (the incubator's exit opens the new nest
// screen before the old one closes), and the nests stay shut without a game contract.
#include "session/endpoint_model.h"
#include "session/nest_payments.h"
#include "session/wallet_model.h"

#include "core/config.h"
#include "store/keyring.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using session::EndpointModel;
using session::NestPayments;
using session::WalletModel;

namespace {

const QString kHash = QStringLiteral("0x") + QString(64, QLatin1Char('a'));

QString uniqueService()
{
    static int n = 0;
    return QStringLiteral("zumbelo-session-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

void kwrite(const store::Keyring &k, const QString &key, const QString &value)
{
    std::optional<store::Keyring::Reply> out;
    k.write(key, value, [&](const store::Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000) || !out->ok())
        qFatal("keyring write failed");
}

// A loopback port where nothing listens.
quint16 deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nestsNeedAContract_data();
    void nestsNeedAContract();
    void laterWalletUseIsNotUndone();
    void loadForgetsSecretsBeforeTheBalance_data();
    void loadForgetsSecretsBeforeTheBalance();
    void laterEndpointUseKeepsItsClient();
};

void SessionTest::initTestCase()
{
    AppConfig c = AppConfig::mainnet();
    c.contractAddress = QStringLiteral("0x0000000000000000000000000000000000000000");
    c.defaultRpcUrls = {QStringLiteral("https://127.0.0.1:%1/a").arg(deadPort()),
                        QStringLiteral("https://127.0.0.1:%1/b").arg(deadPort())};
    AppConfig::setCurrent(c);
}

void SessionTest::nestsNeedAContract_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("configured");
    QTest::newRow("built without one (zero address)") << QString() << false;
    QTest::newRow("zero address") << QStringLiteral("0x0000000000000000000000000000000000000000") << false;
    QTest::newRow("malformed") << QStringLiteral("0x5fbdb2315678afecb367f032d93f642f64180a") << false;
    QTest::newRow("the game's") << QStringLiteral("0x5FbDB2315678afecb367f032d93F642f64180aa3") << true;
}

void SessionTest::nestsNeedAContract()
{
    QFETCH(QString, address);
    QFETCH(bool, configured);
    WalletModel wallet({uniqueService()});
    EndpointModel endpoints({uniqueService()});
    wallet.attach();
    endpoints.attach();
    NestPayments nests(wallet, endpoints, address, nullptr);
    QCOMPARE(nests.contractConfigured(), configured);

    QSignalSpy opened(&nests, &NestPayments::abrirCanastas);
    QSignalSpy asked(&nests, &NestPayments::ingresarHash);
    QSignalSpy progress(&nests, &NestPayments::progressChanged);
    QSignalSpy messages(&nests, &NestPayments::message);
    QCOMPARE(nests.enterWithHash(2, kHash), configured);
    nests.askHash(2, kHash);
    nests.continueWithHash(2, kHash);
    QCOMPARE(opened.size(), configured ? 2 : 0);
    QCOMPARE(asked.size(), configured ? 1 : 0);
    if (configured)
        QCOMPARE(opened.first().first().toMap().value(QStringLiteral("contractAddress")).toString(), address.toLower());
    if (!configured) {
        // A press, "Pagar" and its confirmation: nothing starts, nothing is shown.
        nests.press(1, QStringLiteral("Nido Cripto 1"));
        nests.askConfirmation(1, QStringLiteral("Nido Cripto 1"));
        nests.pay(1);
        QTest::qWait(200);
        QCOMPARE(progress.size(), 0);
        QCOMPARE(messages.size(), 0);
        QVERIFY(!nests.progressVisible());
    }
}

// The new screen takes the wallet while the old one is still open; the old one's pending load
// and its close change nothing for the new one.
void SessionTest::laterWalletUseIsNotUndone()
{
    const QString service = uniqueService();
    const store::Keyring keyring(service);
    const wallet::WalletData record = *wallet::createWalletData();
    const QStringList keys{QStringLiteral("mnemonic"), QStringLiteral("privateKey"), QStringLiteral("publicAddress"),
                           QStringLiteral("userId"), QStringLiteral("userIdSignature")};
    const QStringList values{record.mnemonic, record.privateKey, record.publicAddress, record.userId,
                             record.userIdSignature};
    for (int i = 0; i < keys.size(); ++i)
        kwrite(keyring, keys[i], values[i]);

    WalletModel wallet({service});
    const quint64 old = wallet.attach();
    int oldReads = 0;
    wallet.load([&](bool) { ++oldReads; });
    const quint64 current = wallet.attach();
    QVERIFY(!wallet.isCurrent(old));
    std::optional<bool> read;
    wallet.load([&](bool ok) { read = ok; });
    QVERIFY(QTest::qWaitFor([&] { return read.has_value(); }, 15000));
    QVERIFY(*read);
    wallet.finishLoad();
    QTest::qWait(300);   // the old load's reads have all come back by now
    QCOMPARE(oldReads, 0);

    wallet.detach(old);
    QVERIFY(wallet.isCurrent(current));
    QVERIFY(wallet.walletLoaded());
    QVERIFY(!wallet.isLoading());
    QCOMPARE(wallet.publicAddress(), record.publicAddress);
    QCOMPARE(wallet.userIdSignature(), record.userIdSignature);
    QVERIFY(wallet.mnemonic().isEmpty());   // the load does not keep the phrase

    wallet.detach(current);
    QVERIFY(!wallet.walletLoaded());
    QVERIFY(wallet.publicAddress().isEmpty());
}

// The phrase and the key leave memory once the load's checks (and any repair) are done, when
// read(true) is called: the caller's balance read, however slow, does not keep them. "Ver"
// still shows both, read from the keyring.
void SessionTest::loadForgetsSecretsBeforeTheBalance_data()
{
    QTest::addColumn<QStringList>("stored");   // the record's keys written to the keyring
    const QStringList all{QStringLiteral("mnemonic"), QStringLiteral("privateKey"), QStringLiteral("publicAddress"),
                          QStringLiteral("userId"), QStringLiteral("userIdSignature")};
    QTest::newRow("whole record") << all;
    // A creation cut short after the phrase: the repair derives the key and the address.
    QTest::newRow("phrase only, repaired") << QStringList{QStringLiteral("mnemonic")};
}

void SessionTest::loadForgetsSecretsBeforeTheBalance()
{
    QFETCH(QStringList, stored);
    const QString service = uniqueService();
    const store::Keyring keyring(service);
    const wallet::WalletData record = *wallet::createWalletData();
    const QHash<QString, QString> values{{QStringLiteral("mnemonic"), record.mnemonic},
                                         {QStringLiteral("privateKey"), record.privateKey},
                                         {QStringLiteral("publicAddress"), record.publicAddress},
                                         {QStringLiteral("userId"), record.userId},
                                         {QStringLiteral("userIdSignature"), record.userIdSignature}};
    for (const QString &key : stored)
        kwrite(keyring, key, values.value(key));

    WalletModel wallet({service});
    wallet.attach();
    std::optional<bool> read;
    bool heldAtRead = true;
    wallet.load([&](bool ok) {
        read = ok;
        heldAtRead = wallet.holdsRecordSecrets();
    });
    QVERIFY(QTest::qWaitFor([&] { return read.has_value(); }, 15000));
    QVERIFY(*read);
    QVERIFY(!heldAtRead);
    // The balance has not come back: the load is still under way, the secrets already gone.
    QVERIFY(wallet.isLoading());
    QVERIFY(!wallet.holdsRecordSecrets());
    QVERIFY(wallet.walletLoaded());
    QCOMPARE(wallet.publicAddress().toLower(), record.publicAddress.toLower());

    wallet.setShowMnemonic(true);
    wallet.setShowPrivateKey(true);
    QVERIFY(QTest::qWaitFor([&] { return !wallet.mnemonic().isEmpty() && !wallet.privateKey().isEmpty(); }, 15000));
    QCOMPARE(wallet.mnemonic(), record.mnemonic);
    QCOMPARE(wallet.privateKey().toLower(), record.privateKey.toLower());
    wallet.hideSecrets();
    QVERIFY(wallet.mnemonic().isEmpty());
    wallet.finishLoad();
    QVERIFY(!wallet.isLoading());
    QVERIFY(!wallet.holdsRecordSecrets());
}

void SessionTest::laterEndpointUseKeepsItsClient()
{
    QTemporaryDir dir;
    EndpointModel::Options o;
    o.keyringService = uniqueService();
    o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
    EndpointModel endpoints(o);

    const quint64 old = endpoints.attach();
    endpoints.initialize();
    endpoints.loadList();
    QVERIFY(QTest::qWaitFor([&] { return endpoints.client() != nullptr; }, 15000));
    QPointer<rpc::RpcClient> oldClient = endpoints.client();

    const quint64 current = endpoints.attach();
    QSignalSpy ready(&endpoints, &EndpointModel::clientReady);
    endpoints.initialize();
    endpoints.loadList();
    QVERIFY(ready.wait(15000) || ready.size() == 1);
    QPointer<rpc::RpcClient> client = endpoints.client();
    QVERIFY(client);
    QVERIFY(QTest::qWaitFor([&] { return oldClient.isNull(); }, 5000));   // closed and gone

    endpoints.detach(old);
    QCOMPARE(endpoints.client(), client.data());
    QCOMPARE(endpoints.selectedUrl(), AppConfig::current().defaultRpcUrls.first());
    endpoints.detach(current);
    QVERIFY(!endpoints.client());
    QVERIFY(!endpoints.isCurrent(current));
}

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"

// The nest screen's state against the test session's real keyring and the sandbox chain.
// Each test uses a keyring service and a preferences file of its own.
#include "game/hash_ledger.h"
#include "screens/nido/nido_screen_state.h"

#include "core/config.h"
#include "rpc/client.h"
#include "store/keyring.h"
#include "store/preferences.h"
#include "wallet/identity.h"
#include "wallet/keccak.h"
#include "wallet/wallet_data.h"

#include <QClipboard>
#include <QMimeData>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>

using namespace zumbelo;
using nido::NidoScreenState;
using store::Keyring;

namespace {

// The order matters: storeRecord() pairs these names with its values by index, and mid(1) gives
// the keys besides the phrase.
const QStringList kWalletKeys{QStringLiteral("mnemonic"), QStringLiteral("privateKey"),
                              QStringLiteral("publicAddress"), QStringLiteral("userId"),
                              QStringLiteral("userIdSignature")};

// The variable counts when it is set at all, even to an empty value.
bool haveKeyring() { return !qEnvironmentVariableIsSet("ZUMBELO_EXPECT_NO_KEYRING"); }
// Set for the run that locks its own private keyring (nido_state_lockedkeyring_test).
bool lockingRun() { return qEnvironmentVariableIsSet("ZUMBELO_LOCK_KEYRING"); }

// Turns the callback read into a blocking one. An absent entry gives nullopt, while a timeout or
// another failure ends the process, so a caller never mistakes a failed read for an empty keyring.
std::optional<QString> kread(const Keyring &k, const QString &key)
{
    std::optional<Keyring::Reply> out;
    k.read(key, [&](const Keyring::Reply &r) { out = r; });
    // qWaitFor() keeps the event loop running, so the reply can arrive meanwhile. The callback
    // writes to the local `out` by reference, so the function must not return normally before it
    // has run.
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        qFatal("keyring read timed out");
    if (out->status == Keyring::Status::NotFound)
        return std::nullopt;
    if (!out->ok())
        qFatal("keyring read failed: %s", qPrintable(out->detail));
    return out->value;
}

// Waits for the reply before returning, so consecutive calls reach the keyring in the order
// written and a later kread() finds the value.
void kwrite(const Keyring &k, const QString &key, const QString &value)
{
    std::optional<Keyring::Reply> out;
    k.write(key, value, [&](const Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000) || !out->ok())
        qFatal("keyring write failed");
}

// The process id separates test programs running at the same time, the counter separates fixtures
// in one program: process 4242 gets "...-4242-1", then "...-4242-2".
QString uniqueService()
{
    static int n = 0;
    return QStringLiteral("zumbelo-nido-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

// A loopback port where nothing listens.
quint16 deadPort()
{
    QTcpServer s;
    // With no port given the system picks a free one, so nothing else holds it at this moment.
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();   // closed when `s` goes
}

QString randomAddress()
{
    // 20 bytes are five 32-bit words, which is what fillRange() fills; in hex they make the 40
    // digits of an address.
    QByteArray b(20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(b.data()), 5);
    return QStringLiteral("0x") + QString::fromLatin1(b.toHex());
}

// Sends one JSON-RPC call to the development node and blocks until the answer is in. It changes or
// reads the chain directly, past the state under test. An error answer ends the process.
QJsonValue anvil(const QString &method, const QJsonArray &params)
{
    static QNetworkAccessManager nam;
    const QString path = qEnvironmentVariable("ZUMBELO_DEVCHAIN");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no devchain descriptor");
    // The node's address comes from the descriptor file, which is opened again on each call.
    const QUrl url(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("anvilUrl")).toString());
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    // `finished` is delivered from the event loop, which does not run between post() and exec(),
    // so the connection is in place in time.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // The body is read first; the reply object then goes when control is back in an event loop.
    reply->deleteLater();
    if (answer.contains(QStringLiteral("error")))
        qFatal("anvil %s failed", qPrintable(method));
    return answer.value(QStringLiteral("result"));
}

// precioNido(n) = n * 0.005 BNB, for any n.
const QString kPriceStub = QStringLiteral("0x6004356611c37937e0800002600052602060" "00f3");
// The same, but reverting for nest 2.
const QString kPriceStubFailing2 =
    QStringLiteral("0x60043580600214601b576611c37937e0800002600052602060" "00f35b600080fd");

// Nine loopback endpoints where nothing answers, four with a trailing "/".
AppConfig loopbackConfig()
{
    // Starting from the mainnet configuration keeps its other settings; just the endpoint list is
    // replaced.
    AppConfig c = AppConfig::mainnet();
    c.defaultRpcUrls.clear();
    const quint16 port = deadPort();
    // Even numbers get the slash: i = 1 gives ".../n1" and i = 2 gives ".../n2/". Index 3 of the
    // list is therefore ".../n4/".
    for (int i = 1; i <= 9; ++i)
        c.defaultRpcUrls.append(QStringLiteral("https://127.0.0.1:%1/n%2%3").arg(port).arg(i).arg(i % 2 == 0 ? "/" : ""));
    return c;
}

// What one test owns: a temporary directory for the preferences and a keyring service name. The
// state built from options() uses the same two, so the test can prepare entries before start() and
// inspect them afterwards without going through the state.
struct Fixture {
    QTemporaryDir dir;
    QString service = uniqueService();
    // Built from `service`, so it has to stay declared after it: members are initialised in
    // declaration order.
    Keyring keyring{service};
    QString prefsFile() const { return dir.filePath(QStringLiteral("prefs.conf")); }
    // Repeated calls give the same service and file, which is how a test reopens the screen on the
    // data of an earlier state. Tests that move time by hand pass a ManualClock.
    NidoScreenState::Options options(Clock *clock = nullptr, QString contract = {}) const
    {
        NidoScreenState::Options o;
        o.keyringService = service;
        o.preferencesFile = prefsFile();
        o.clock = clock;
        o.contractAddress = contract;
        // Shorter than the 15 s waits of the chain tests, so a call that gets no answer can run
        // into its timeout within them.
        o.rpcTimeout = std::chrono::milliseconds(5000);
        return o;
    }
    // A snapshot for comparing before and after. Absent keys are kept as nullopt, so an entry that
    // was created shows up as a difference just like one that was changed.
    QMap<QString, std::optional<QString>> stored(const QStringList &keys) const
    {
        QMap<QString, std::optional<QString>> m;
        for (const QString &k : keys)
            m.insert(k, kread(keyring, k));
        return m;
    }
    void storeRecord(const wallet::WalletData &w) const
    {
        // Same order as kWalletKeys; the loop below pairs them by index.
        const QStringList values{w.mnemonic, w.privateKey, w.publicAddress, w.userId, w.userIdSignature};
        for (int i = 0; i < 5; ++i)
            kwrite(keyring, kWalletKeys[i], values[i]);
    }
};

void waitLoaded(NidoScreenState &s)
{
    // isLoading() is already true on a fresh state, so this cannot pass before the load has really
    // ended.
    QVERIFY(QTest::qWaitFor([&] { return !s.isLoading(); }, 20000));
}

void waitClient(NidoScreenState &s)
{
    // The client is awaited apart from the wallet: it also appears when no wallet is stored, so a
    // test that needs both waits for both.
    QVERIFY(QTest::qWaitFor([&] { return s.hasChainClient(); }, 20000));
}

// "Ver" on both secrets: they are read from the keyring then.
void reveal(NidoScreenState &s)
{
    // The setters return before the texts are there, hence the wait for both of them below.
    s.setShowMnemonic(true);
    s.setShowPrivateKey(true);
    QVERIFY(QTest::qWaitFor([&] { return !s.mnemonic().isEmpty() && !s.privateKey().isEmpty(); }, 15000));
}

// The record's texts are in their forms and belong together.
void checkRecord(NidoScreenState &s)
{
    // The secrets are empty until shown, so they are revealed first. They stay revealed
    // afterwards, and callers go on to read them.
    reveal(s);
    // One word followed by eleven more, each after a single space: twelve in all.
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z]+( [a-z]+){11}$")).match(s.mnemonic()).hasMatch());
    // A 32-byte key is 64 hex digits after the prefix; the address below is 20 bytes, so 40
    // digits.
    QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{64}$")).match(s.privateKey()).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{40}$")).match(s.publicAddress()).hasMatch());
    // Twelve hex digits followed by eight characters from 0-9 and a-z, 20 in all.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{12}[0-9a-z]{8}$")).match(s.userId()).hasMatch());
    // 65 bytes: 64 for the two signature numbers (128 digits) and a last one that is 27 or 28,
    // written 1b or 1c.
    QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{128}(1b|1c)$")).match(s.userIdSignature()).hasMatch());
    // Deriving again from the phrase shows that the key and address come from it and are not just
    // well formed.
    const auto derived = wallet::deriveAccount(s.mnemonic());
    QVERIFY(derived.ok());
    QCOMPARE(derived->privateKey, s.privateKey());
    QCOMPARE(derived->publicAddress, s.publicAddress());
    // What is signed is the Keccak-256 hash of the user id's UTF-8 bytes, as a personal message.
    // Recovering the signer from it ties the id and the signature to the address without using the
    // key.
    const auto signer = wallet::recoverPersonalSigner(wallet::keccak256(s.userId().toUtf8()),
                                                      QByteArray::fromHex(s.userIdSignature().mid(2).toLatin1()));
    QVERIFY(signer.ok());
    QCOMPARE(QStringLiteral("0x") + QString::fromLatin1(signer->toHex()), s.publicAddress());
}

// Collects the console lines of failed price reads while it lives.
struct PriceLog {
    // Static because a message handler is a plain function pointer and its lambda cannot capture
    // the object. One PriceLog may therefore live at a time.
    static inline QStringList *current = nullptr;
    QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    PriceLog()
    {
        current = &lines;
        // Lines with the price prefix are collected and not printed; everything else goes on to
        // the handler that was there before, so the test output stays intact.
        previous = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &c, const QString &m) {
            if (m.startsWith(QStringLiteral("Error al sincronizar precios: ")) && current)
                current->append(m);
            else if (previous)
                previous(t, c, m);
        });
    }
    ~PriceLog()
    {
        // The old handler goes back first, so the lambda is out of use before `current` is
        // cleared.
        qInstallMessageHandler(previous);
        current = nullptr;
    }
};

} // namespace

// Qt Test runs the private slots in the order declared, with init() before each test and each data
// row. A slot ending in _data supplies the rows that the slot of the same name fetches.
class NidoStateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void walletSurvivesReopening();
    void interruptedRecordIsCompleted_data();
    void interruptedRecordIsCompleted();
    void damagedLedgerTouchesNothing_data();
    void damagedLedgerTouchesNothing();
    void ledgerIsRead();
    void storedPhraseIsNeverRewritten_data();
    void storedPhraseIsNeverRewritten();
    void closingDuringCreationKeepsTheRecord();

    void firstRunEndpoints();
    void storedListAndSelection_data();
    void storedListAndSelection();
    void emptyStoredList();
    void addChooseDelete();
    void addRefusedKeepsFields();
    void invalidSelection();

    void balanceFromChain();
    void pricesFromContract_data();
    void pricesFromContract();
    void tickWithoutAddressStopsForGood();
    void copyToClipboard();
    void secretsLeaveTheClipboard();
    void mismatchedRecordIsNotShown();

    void noKeyringService();
    void lockedKeyringCreatesNothing();

private:
    // Read once in initTestCase() and installed again by init() before each test, since several
    // tests replace the current configuration. It stays default-constructed in a run without a
    // keyring.
    AppConfig m_sandbox;
};

void NidoStateTest::initTestCase()
{
    // The run without a keyring needs no sandbox chain: its one test installs loopback endpoints.
    if (!haveKeyring())
        return;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    m_sandbox = *cfg;
}

// Sorts the tests into three kinds of run: the ordinary one, the one without a keyring and the one
// that locks its keyring. In each, the tests of the other kinds are skipped.
void NidoStateTest::init()
{
    const QString fn = QString::fromLatin1(QTest::currentTestFunction());
    if (!haveKeyring() && fn != QLatin1String("noKeyringService"))
        QSKIP("no keyring in this run");
    // Skips when the two sides differ: in a locking run everything but the locking test, in any
    // other run just that test.
    if (lockingRun() != (fn == QLatin1String("lockedKeyringCreatesNothing")))
        QSKIP("runs in its own keyring session (nido_state_lockedkeyring_test)");
    // The current configuration is shared by the whole process, so this also undoes what the
    // previous test installed.
    AppConfig::setCurrent(m_sandbox);
}

// ---------------------------------------------------------------------------------------
// Wallet

void NidoStateTest::walletSurvivesReopening()
{
    Fixture fx;
    // The five texts as the first state showed them, compared later with the keyring and with a
    // second state.
    QMap<QString, QString> shown;
    {
        // The inner scope destroys this state before the next one opens the same service, so
        // nothing can be carried over in memory.
        NidoScreenState s(fx.options());
        QVERIFY(s.isLoading());
        s.start();
        waitLoaded(s);
        // The service is new, so the load ends normally with no wallet and an empty address.
        QVERIFY(!s.walletLoaded());
        QVERIFY(s.publicAddress().isEmpty());
        s.generateWallet();
        QVERIFY(QTest::qWaitFor([&] { return s.walletLoaded(); }, 20000));
        checkRecord(s);
        shown = {{kWalletKeys[0], s.mnemonic()}, {kWalletKeys[1], s.privateKey()}, {kWalletKeys[2], s.publicAddress()},
                 {kWalletKeys[3], s.userId()}, {kWalletKeys[4], s.userIdSignature()}};
        s.setShowMnemonic(true);
        s.setShowPrivateKey(true);
        // A second press with a wallet present writes nothing new.
        QSignalSpy messages(&s, &NidoScreenState::message);
        s.generateWallet();
        // wait() counts signals that arrive after it is entered, so the answer to the second press
        // has to come from the event loop and not from inside generateWallet().
        QVERIFY(messages.wait(10000));
        QCOMPARE(s.mnemonic(), shown[kWalletKeys[0]]);
    }
    for (const QString &k : kWalletKeys)
        QCOMPARE(kread(fx.keyring, k), std::optional<QString>(shown[k]));

    // Same service and preferences file through the fixture, so this state must find the wallet in
    // the keyring.
    NidoScreenState again(fx.options());
    again.start();
    waitLoaded(again);
    QVERIFY(again.walletLoaded());
    // The secrets are in memory only while shown.
    QVERIFY(!again.showMnemonic() && !again.showPrivateKey());
    QVERIFY(again.mnemonic().isEmpty() && again.privateKey().isEmpty());
    reveal(again);
    QCOMPARE(again.mnemonic(), shown[kWalletKeys[0]]);
    QCOMPARE(again.privateKey(), shown[kWalletKeys[1]]);
    // Hiding drops both secrets from memory again, while the address, user id and signature
    // remain.
    again.setShowMnemonic(false);
    again.setShowPrivateKey(false);
    QVERIFY(again.mnemonic().isEmpty() && again.privateKey().isEmpty());
    QCOMPARE(again.publicAddress(), shown[kWalletKeys[2]]);
    QCOMPARE(again.userId(), shown[kWalletKeys[3]]);
    QCOMPARE(again.userIdSignature(), shown[kWalletKeys[4]]);
    QVERIFY(!again.showMnemonic());
    QVERIFY(!again.showPrivateKey());
}

// Three rows for each phrase, each with a different part of the record missing. The vectors give
// the expected key and address, so the derivation is checked against values from outside the
// program.
void NidoStateTest::interruptedRecordIsCompleted_data()
{
    // The first account of well-known phrases.
    QFile f(QStringLiteral(ZUMBELO_VECTORS "/ethereum.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonArray vectors = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("bip44_first_account")).toArray();
    QVERIFY(!vectors.isEmpty());
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("present");   // besides the phrase
    for (const QJsonValue &v : vectors) {
        const QJsonObject o = v.toObject();
        const QString phrase = o.value(QStringLiteral("phrase")).toString();
        const QString key = o.value(QStringLiteral("privateKey")).toString();
        // Lower case because the state shows addresses that way, as the pattern in checkRecord()
        // demands; QCOMPARE on strings is case-sensitive.
        const QString addr = o.value(QStringLiteral("address")).toString().toLower();
        QTest::addRow("%s: phrase only", qPrintable(phrase.left(8))) << phrase << key << addr << QStringList{};
        QTest::addRow("%s: signature missing", qPrintable(phrase.left(8)))
            << phrase << key << addr << QStringList{QStringLiteral("privateKey"), QStringLiteral("publicAddress"), QStringLiteral("userId")};
        // A signature whose id is gone cannot be kept. The test expects a new id, and
        // checkRecord() wants a signature that fits it, so this row needs the stored signature
        // replaced as well.
        QTest::addRow("%s: user id missing", qPrintable(phrase.left(8)))
            << phrase << key << addr << QStringList{QStringLiteral("userIdSignature")};
    }
}

// Stores part of a record and expects the load alone to complete it; generateWallet() is not
// called here.
void NidoStateTest::interruptedRecordIsCompleted()
{
    QFETCH(QString, phrase);
    QFETCH(QString, privateKey);
    QFETCH(QString, address);
    QFETCH(QStringList, present);
    Fixture fx;
    // The other texts as an earlier creation would have written them.
    const QString oldUserId = wallet::generateUserId();
    // The old id is signed with the row's own key, so the stored parts belong together and the
    // load has no contradiction to object to.
    const QMap<QString, QString> earlier{{QStringLiteral("privateKey"), privateKey},
                                         {QStringLiteral("publicAddress"), address},
                                         {QStringLiteral("userId"), oldUserId},
                                         {QStringLiteral("userIdSignature"), *wallet::signUserId(oldUserId, privateKey)}};
    kwrite(fx.keyring, QStringLiteral("mnemonic"), phrase);
    for (const QString &k : present)
        kwrite(fx.keyring, k, earlier[k]);

    NidoScreenState s(fx.options());
    s.start();
    waitLoaded(s);
    QVERIFY(s.walletLoaded());
    reveal(s);
    QCOMPARE(s.mnemonic(), phrase);
    QCOMPARE(s.privateKey(), privateKey);
    QCOMPARE(s.publicAddress(), address);
    // Also proves that a signature made during the load fits the id, whether that id was stored or
    // new.
    checkRecord(s);
    if (present.contains(QStringLiteral("userId")))
        QCOMPARE(s.userId(), oldUserId);   // a stored id is signed, not replaced
    else
        QVERIFY(s.userId() != oldUserId);
    // What was missing is stored now; what was there is unchanged.
    const auto after = fx.stored(kWalletKeys);
    QCOMPARE(after[QStringLiteral("mnemonic")], std::optional<QString>(phrase));
    // The keyring is compared with what the state shows, so a part that was completed on screen
    // but not stored would fail here.
    QCOMPARE(after[QStringLiteral("privateKey")], std::optional<QString>(s.privateKey()));
    QCOMPARE(after[QStringLiteral("publicAddress")], std::optional<QString>(s.publicAddress()));
    QCOMPARE(after[QStringLiteral("userId")], std::optional<QString>(s.userId()));
    QCOMPARE(after[QStringLiteral("userIdSignature")], std::optional<QString>(s.userIdSignature()));
}

void NidoStateTest::damagedLedgerTouchesNothing_data()
{
    QTest::addColumn<QString>("ledger");
    // The text breaks off inside a string, so it does not parse.
    QTest::newRow("not json") << QStringLiteral("{\"1\":[\"0x");
    // This parses, but the member name cannot be read as an integer.
    QTest::newRow("member not a number") << QStringLiteral("{\"uno\":[]}");
    // This parses too, but the top level is an array where an object keyed by number is expected.
    QTest::newRow("array at top") << QStringLiteral("[\"0x00\"]");
}

// The wallet record itself is complete and valid here. A ledger that cannot be read is enough for
// the load to end with no wallet, and neither the load nor a creation may then change an entry.
void NidoStateTest::damagedLedgerTouchesNothing()
{
    QFETCH(QString, ledger);
    Fixture fx;
    const auto record = wallet::createWalletData();
    QVERIFY(record.ok());
    fx.storeRecord(*record);
    kwrite(fx.keyring, game::HashLedger::currentKey(), ledger);
    // The ledger is in the snapshot too, so replacing the damaged text with an empty ledger would
    // also fail the comparison.
    const QStringList six = kWalletKeys + QStringList{game::HashLedger::currentKey()};
    const auto before = fx.stored(six);

    NidoScreenState s(fx.options());
    // Connected before start(), so a message sent during the load would be counted by the zero
    // check below.
    QSignalSpy messages(&s, &NidoScreenState::message);
    s.start();
    waitLoaded(s);
    QVERIFY(!s.walletLoaded());
    QVERIFY(s.mnemonic().isEmpty());
    QVERIFY(s.privateKey().isEmpty());
    QVERIFY(s.paymentHashes().isEmpty());
    QCOMPARE(messages.count(), 0);
    QCOMPARE(fx.stored(six), before);

    // The creation button is enabled now; pressing it must not replace the stored record.
    s.generateWallet();
    QVERIFY(messages.wait(10000));
    QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("no se reemplazará")));
    QVERIFY(!s.walletLoaded());
    // A refusal has to end the creation as well; otherwise the state would stay busy after the
    // message.
    QVERIFY(!s.isGenerating());
    QCOMPARE(fx.stored(six), before);
}

void NidoStateTest::ledgerIsRead()
{
    Fixture fx;
    const auto record = wallet::createWalletData();
    fx.storeRecord(*record);
    const QString h = QStringLiteral("0x") + QString(64, QLatin1Char('b'));
    // The ledger text is {"2":[h,"x"],"1":[]}. Member names become integers, "x" is kept although
    // it does not look like a hash, and a number with an empty list keeps its entry.
    kwrite(fx.keyring, game::HashLedger::currentKey(), QStringLiteral("{\"2\":[\"%1\",\"x\"],\"1\":[]}").arg(h));
    NidoScreenState s(fx.options());
    s.start();
    waitLoaded(s);
    QVERIFY(s.walletLoaded());
    const game::PaymentLedger expected{{2, {h, QStringLiteral("x")}}, {1, {}}};
    QCOMPARE(s.paymentHashes(), expected);
}

void NidoStateTest::storedPhraseIsNeverRewritten_data()
{
    // A phrase stored alone (a creation interrupted after its first write), as it was written.
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("usable");
    // Eleven words, each with a space after it, so a twelfth can be appended directly.
    const QString abandon11 = QStringLiteral("abandon ").repeated(11);
    // Twelve listed words, but with "abandon" at the end the checksum does not match; the valid
    // last word is "about".
    QTest::newRow("bad checksum") << abandon11 + QStringLiteral("abandon") << false;
    // Two spaces in front, eleven words in capitals, two spaces before "about" and one behind it.
    // It is usable once case and spacing are evened out.
    QTest::newRow("other case and spacing") << QStringLiteral("  ") + abandon11.toUpper() + QStringLiteral(" about ") << true;
}

void NidoStateTest::storedPhraseIsNeverRewritten()
{
    QFETCH(QString, phrase);
    QFETCH(bool, usable);
    Fixture fx;
    kwrite(fx.keyring, QStringLiteral("mnemonic"), phrase);
    // The four keys besides the phrase, which the unusable row must leave absent.
    const QStringList others = kWalletKeys.mid(1);

    NidoScreenState s(fx.options());
    QSignalSpy messages(&s, &NidoScreenState::message);
    s.start();
    waitLoaded(s);
    QCOMPARE(s.walletLoaded(), usable);
    QCOMPARE(kread(fx.keyring, QStringLiteral("mnemonic")), std::optional<QString>(phrase));
    if (usable) {
        // The rest is derived from the phrase as stored; the phrase itself stays untouched.
        const auto derived = wallet::deriveAccount(phrase);
        QVERIFY(derived.ok());
        reveal(s);
        QCOMPARE(s.privateKey(), derived->privateKey);
        QCOMPARE(kread(fx.keyring, QStringLiteral("publicAddress")), std::optional<QString>(derived->publicAddress));
        // The usable row is done; what follows concerns the phrase with the bad checksum.
        return;
    }
    // Nothing can be derived: the load ends silently, writes nothing, and a creation is refused.
    QCOMPARE(messages.count(), 0);
    QVERIFY(s.mnemonic().isEmpty());
    // The load must leave no partial record behind, and the same is checked again after the
    // refused creation.
    for (const QString &k : others)
        QCOMPARE(kread(fx.keyring, k), std::nullopt);
    s.generateWallet();
    QVERIFY(messages.wait(10000));
    QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("no se reemplazará")));
    QVERIFY(!s.isGenerating());
    QCOMPARE(kread(fx.keyring, QStringLiteral("mnemonic")), std::optional<QString>(phrase));
    for (const QString &k : others)
        QCOMPARE(kread(fx.keyring, k), std::nullopt);
}

// A creation that has started storing must finish even when the screen goes away. Otherwise the
// user would have seen an address whose record is incomplete.
void NidoStateTest::closingDuringCreationKeepsTheRecord()
{
    Fixture fx;
    QString shownAddress;
    {
        NidoScreenState s(fx.options());
        s.start();
        waitLoaded(s);
        s.generateWallet();
        // Wait until the phrase is written, then close while the other writes are under way.
        QVERIFY(QTest::qWaitFor([&] { return !s.publicAddress().isEmpty(); }, 20000));
        shownAddress = s.publicAddress();
        // close() drops the wallet from the state but must not cancel the writes under way.
        s.close();
        QVERIFY(!s.walletLoaded());
    }   // state destroyed as well
    // The state no longer exists here, so the remaining writes cannot depend on it. They proceed
    // while the event loop runs inside qWaitFor() and kread().
    QVERIFY(QTest::qWaitFor([&] { return kread(fx.keyring, QStringLiteral("userIdSignature")).has_value(); }, 20000));
    NidoScreenState again(fx.options());
    again.start();
    waitLoaded(again);
    QVERIFY(again.walletLoaded());
    QCOMPARE(again.publicAddress(), shownAddress);
    // Checks that the parts written before and after the close belong to one record.
    checkRecord(again);
}

// ---------------------------------------------------------------------------------------
// Endpoints

void NidoStateTest::firstRunEndpoints()
{
    const AppConfig cfg = loopbackConfig();
    // Installed before the state is built, so that the endpoints it falls back to are these and
    // not those of the sandbox.
    AppConfig::setCurrent(cfg);
    Fixture fx;
    NidoScreenState s(fx.options());
    s.start();
    waitClient(s);
    QCOMPARE(s.rpcUrls(), cfg.defaultRpcUrls);   // as written, trailing "/" included
    // An endpoint keeps its chain id as text, here "56"; selectedChainId() below gives it as a
    // number.
    QCOMPARE(s.selectedRpc(), std::optional<nido::RpcEndpoint>({cfg.defaultRpcUrls.first(), QStringLiteral("56")}));
    QCOMPARE(s.selectedRpcUrl(), cfg.defaultRpcUrls.first());
    QCOMPARE(s.selectedChainId(), 56);
    QCOMPARE(s.chainClient()->url(), QUrl(cfg.defaultRpcUrls.first()));
    // Nothing is stored on a first run.
    QVERIFY(!store::Preferences(fx.prefsFile()).stringList(QStringLiteral("rpcList")).has_value());
    QCOMPARE(kread(fx.keyring, QStringLiteral("selectedRpcUrl")), std::nullopt);
    // Leaves calls still under way a moment to end while the state and the temporary directory
    // exist.
    QTest::qWait(300);
}

void NidoStateTest::storedListAndSelection_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("selUrl");       // empty: nothing stored
    QTest::addColumn<QString>("selChainId");
    QTest::addColumn<QStringList>("expectedUrls");
    QTest::addColumn<QString>("expectedSelected");
    // Builds one entry in the form in which the list is stored, with chain id "56" unless another
    // is given.
    const auto e = [](const char *url, const char *id = "56") {
        return QStringLiteral("{\"url\":\"%1\",\"chainId\":\"%2\"}").arg(QLatin1String(url), QLatin1String(id));
    };
    // Without its slash the first entry equals the third, so the third is dropped although its
    // chain id is 97. That leaves /a and /b, with /a selected.
    QTest::newRow("repeat with slash: first wins")
        << QStringList{e("https://127.0.0.1:9/a/"), e("https://127.0.0.1:9/b"), e("https://127.0.0.1:9/a", "97")}
        << QString() << QString()
        << QStringList{"https://127.0.0.1:9/a", "https://127.0.0.1:9/b"} << "https://127.0.0.1:9/a";
    // Text that is not JSON, an array instead of an object and an entry with an empty URL are each
    // passed over without losing the valid fourth one.
    QTest::newRow("bad texts skipped")
        << QStringList{QStringLiteral("not json"), QStringLiteral("[1]"), e("", "56"), e("https://127.0.0.1:9/c")}
        << QString() << QString() << QStringList{"https://127.0.0.1:9/c"} << "https://127.0.0.1:9/c";
    // The stored selection is in the list with the same chain id, so it takes precedence over the
    // first entry.
    QTest::newRow("stored selection used")
        << QStringList{e("https://127.0.0.1:9/a"), e("https://127.0.0.1:9/b")}
        << "https://127.0.0.1:9/b" << "56"
        << QStringList{"https://127.0.0.1:9/a", "https://127.0.0.1:9/b"} << "https://127.0.0.1:9/b";
    // A selection has to match in both URL and chain id. Here /b is in the list, but with 56 and
    // not 97, so the choice falls back to /a.
    QTest::newRow("stored selection with another chain id: first entry")
        << QStringList{e("https://127.0.0.1:9/a"), e("https://127.0.0.1:9/b")}
        << "https://127.0.0.1:9/b" << "97"
        << QStringList{"https://127.0.0.1:9/a", "https://127.0.0.1:9/b"} << "https://127.0.0.1:9/a";
    QTest::newRow("stored selection not in list: first entry")
        << QStringList{e("https://127.0.0.1:9/a"), e("https://127.0.0.1:9/b")}
        << "https://127.0.0.1:9/gone" << "56"
        << QStringList{"https://127.0.0.1:9/a", "https://127.0.0.1:9/b"} << "https://127.0.0.1:9/a";
}

// The list lies in the preferences file and the selection in the keyring, so each is prepared in
// its own place before start().
void NidoStateTest::storedListAndSelection()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, selUrl);
    QFETCH(QString, selChainId);
    QFETCH(QStringList, expectedUrls);
    QFETCH(QString, expectedSelected);
    AppConfig::setCurrent(loopbackConfig());
    Fixture fx;
    QVERIFY(store::Preferences(fx.prefsFile()).setStringList(QStringLiteral("rpcList"), stored).ok());
    if (!selUrl.isEmpty()) {
        kwrite(fx.keyring, QStringLiteral("selectedRpcUrl"), selUrl);
        kwrite(fx.keyring, QStringLiteral("selectedRpcChainId"), selChainId);
    }
    NidoScreenState s(fx.options());
    s.start();
    waitClient(s);
    QCOMPARE(s.rpcUrls(), expectedUrls);
    QCOMPARE(s.selectedRpcUrl(), expectedSelected);
    QCOMPARE(s.selectedRpc()->url, expectedSelected);
    QCOMPARE(s.chainClient()->url(), QUrl(expectedSelected));
    // The cleaned list is written back at once; the stored selection is not rewritten.
    QStringList cleaned;
    for (const auto &ep : s.rpcList())
        cleaned.append(nido::endpointToJson(ep));
    QCOMPARE(store::Preferences(fx.prefsFile()).stringList(QStringLiteral("rpcList")), std::optional<QStringList>(cleaned));
    // A fallback choice is for this run alone: where the stored selection is not in the list, the
    // keyring still holds the old URL afterwards.
    QCOMPARE(kread(fx.keyring, QStringLiteral("selectedRpcUrl")),
             selUrl.isEmpty() ? std::nullopt : std::optional<QString>(selUrl));
    QTest::qWait(300);
}

void NidoStateTest::emptyStoredList()
{
    AppConfig::setCurrent(loopbackConfig());
    Fixture fx;
    // An empty list that is stored differs from no list at all: the default endpoints stand in
    // when nothing is stored, but not here.
    QVERIFY(store::Preferences(fx.prefsFile()).setStringList(QStringLiteral("rpcList"), {}).ok());
    NidoScreenState s(fx.options());
    s.start();
    QVERIFY(QTest::qWaitFor([&] { return s.rpcListLoaded(); }, 5000));
    // No client is going to appear, so there is no event to wait for and a fixed time has to do.
    QTest::qWait(500);   // the selection's keyring reads
    QVERIFY(s.rpcList().isEmpty());
    QVERIFY(!s.selectedRpc());
    QVERIFY(!s.hasChainClient());

    // Adding an endpoint selects it and builds the client.
    QSignalSpy messages(&s, &NidoScreenState::message);
    s.setAddUrlText(QStringLiteral(" https://127.0.0.1:9/mine// "));
    s.setAddChainIdText(QStringLiteral("56"));
    QVERIFY(s.guardarRpc());
    QVERIFY(s.hasChainClient());
    QCOMPARE(s.selectedRpcUrl(), QStringLiteral("https://127.0.0.1:9/mine"));
    // One message for the entry added and one for the selection updated.
    QVERIFY(QTest::qWaitFor([&] { return messages.count() == 2; }, 10000));
}

void NidoStateTest::addChooseDelete()
{
    const AppConfig cfg = loopbackConfig();
    AppConfig::setCurrent(cfg);
    Fixture fx;
    NidoScreenState s(fx.options());
    s.start();
    waitClient(s);
    QSignalSpy messages(&s, &NidoScreenState::message);
    // Joins each message's text and number as "text|2000", so one comparison covers contents,
    // number and order.
    const auto texts = [&] {
        QStringList out;
        for (const auto &m : messages)
            out.append(QStringLiteral("%1|%2").arg(m.at(0).toString()).arg(m.at(1).toInt()));
        return out;
    };

    // Add: stored without the trailing slashes, selected, two confirmations in turn.
    s.setAddUrlText(QStringLiteral("https://127.0.0.1:9/mine//"));
    s.setAddChainIdText(QStringLiteral("56"));
    QVERIFY(s.guardarRpc());
    QVERIFY(s.addUrlText().isEmpty() && s.addChainIdText().isEmpty());
    // Nine from the configuration plus the new one, which goes to the end at index 9.
    QCOMPARE(s.rpcList().size(), 10);
    QCOMPARE(s.rpcList().last(), nido::RpcEndpoint({QStringLiteral("https://127.0.0.1:9/mine"), QStringLiteral("56")}));
    QCOMPARE(s.selectedRpcUrl(), QStringLiteral("https://127.0.0.1:9/mine"));
    QCOMPARE(s.chainClient()->url(), QUrl(QStringLiteral("https://127.0.0.1:9/mine")));
    QVERIFY(QTest::qWaitFor([&] { return messages.count() == 2; }, 10000));
    QCOMPARE(texts(), (QStringList{QStringLiteral("✅ RPC agregado correctamente: https://127.0.0.1:9/mine|2000"),
                                   QStringLiteral("✅ RPC actualizado a: https://127.0.0.1:9/mine|2000")}));
    QCOMPARE(kread(fx.keyring, QStringLiteral("selectedRpcUrl")), std::optional<QString>(QStringLiteral("https://127.0.0.1:9/mine")));
    QCOMPARE(kread(fx.keyring, QStringLiteral("selectedRpcChainId")), std::optional<QString>(QStringLiteral("56")));
    const auto storedList = store::Preferences(fx.prefsFile()).stringList(QStringLiteral("rpcList"));
    QVERIFY(storedList && storedList->size() == 10);
    // The stored text is compared exactly, so the member order, url before chainId, counts as
    // well.
    QCOMPARE(storedList->last(), QStringLiteral("{\"url\":\"https://127.0.0.1:9/mine\",\"chainId\":\"56\"}"));

    // A second added one, then choose a built-in: deleting an unselected entry keeps the selection.
    s.setAddUrlText(QStringLiteral("https://127.0.0.1:9/other"));
    // 0x38 is 56. The entry keeps the text as typed, while selectedChainId() reads it as the
    // number.
    s.setAddChainIdText(QStringLiteral("0x38"));
    QVERIFY(s.guardarRpc());
    QCOMPARE(s.rpcList().last().chainId, QStringLiteral("0x38"));
    QVERIFY(QTest::qWaitFor([&] { return messages.count() == 4; }, 10000));
    QCOMPARE(s.selectedChainId(), 56);
    s.elegirRpc(cfg.defaultRpcUrls.at(3));
    QCOMPARE(s.selectedRpcUrl(), cfg.defaultRpcUrls.at(3));
    QVERIFY(QTest::qWaitFor([&] { return messages.count() == 5; }, 10000));
    // Index 9 is ".../mine"; ".../other" at index 10 then moves down to 9, and the list goes from
    // 11 entries to 10.
    s.eliminarRpc(9);
    QCOMPARE(s.rpcUrls().size(), 10);
    QCOMPARE(s.rpcUrls().last(), QStringLiteral("https://127.0.0.1:9/other"));
    QCOMPARE(s.selectedRpcUrl(), cfg.defaultRpcUrls.at(3));
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("RPC eliminado correctamente"));

    // Built-in entries cannot be deleted.
    s.eliminarRpc(0);
    s.eliminarRpc(8);
    QCOMPARE(s.rpcUrls().size(), 10);

    // Deleting the selected added entry selects the first one.
    s.elegirRpc(QStringLiteral("https://127.0.0.1:9/other"));
    // Five messages before, the sixth from the deletion, the seventh from this choice. The two
    // refused deletions therefore add none.
    QVERIFY(QTest::qWaitFor([&] { return messages.count() == 7; }, 10000));
    s.eliminarRpc(9);
    QCOMPARE(s.rpcUrls(), cfg.defaultRpcUrls);
    QCOMPARE(s.selectedRpcUrl(), cfg.defaultRpcUrls.first());
    QCOMPARE(s.selectedRpc()->url, cfg.defaultRpcUrls.first());
    QCOMPARE(store::Preferences(fx.prefsFile()).stringList(QStringLiteral("rpcList"))->size(), 9);
    // The new selection reaches the keyring some time after eliminarRpc() returns, so it is polled
    // for.
    QVERIFY(QTest::qWaitFor([&] {
        return kread(fx.keyring, QStringLiteral("selectedRpcUrl")) == std::optional<QString>(cfg.defaultRpcUrls.first());
    }, 10000));

    // After a restart the stored list is normalised: the built-in trailing slashes go.
    s.close();
    NidoScreenState again(fx.options());
    again.start();
    waitClient(again);
    QCOMPARE(again.rpcUrls().size(), 9);
    for (const QString &u : again.rpcUrls())
        QVERIFY(!u.endsWith(QLatin1Char('/')));
    QTest::qWait(300);
}

void NidoStateTest::addRefusedKeepsFields()
{
    AppConfig::setCurrent(loopbackConfig());
    Fixture fx;
    NidoScreenState s(fx.options());
    s.start();
    waitClient(s);
    const QString selected = s.selectedRpcUrl();
    QSignalSpy messages(&s, &NidoScreenState::message);
    s.setAddUrlText(QString());
    // The URL is empty and the chain id is not 56, yet the message is the one about the chain.
    s.setAddChainIdText(QStringLiteral("97"));
    QVERIFY(!s.guardarRpc());
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("❌ Solo se permiten RPC de BNB Chain Mainnet (Chain ID 56)."));
    QCOMPARE(messages.last().at(1).toInt(), 3000);
    // The chain id is right this time, so it is the plain http scheme that gets the entry refused.
    s.setAddUrlText(QStringLiteral("http://127.0.0.1:9/x"));
    s.setAddChainIdText(QStringLiteral("56"));
    QVERIFY(!s.guardarRpc());
    QCOMPARE(s.addUrlText(), QStringLiteral("http://127.0.0.1:9/x"));
    QCOMPARE(s.addChainIdText(), QStringLiteral("56"));
    QCOMPARE(s.rpcList().size(), 9);
    QCOMPARE(s.selectedRpcUrl(), selected);
    // A refusal leaves what was typed in place for correction; cancelling is what empties the
    // fields.
    s.cancelarAgregarRpc();
    QVERIFY(s.addUrlText().isEmpty() && s.addChainIdText().isEmpty());
    QTest::qWait(300);
}

void NidoStateTest::invalidSelection()
{
    AppConfig::setCurrent(loopbackConfig());
    Fixture fx;
    NidoScreenState s(fx.options());
    s.start();
    waitClient(s);
    // Kept to compare pointers afterwards: a refused selection must leave the same client in
    // place, not build an equal one.
    auto *client = s.chainClient();
    const QString selected = s.selectedRpcUrl();
    QSignalSpy messages(&s, &NidoScreenState::message);
    // The wrong scheme, no host and no scheme. Each message is read straight after the call, so
    // the refusal has to be reported before _updateRpc() returns.
    for (const QString &bad : {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("https://"), QStringLiteral("127.0.0.1:9")}) {
        s._updateRpc(bad, QStringLiteral("56"));
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("❌ Datos incorrectos, no te funcionarán. Asegúrate de incluir \"https://\" y un ChainId válidos."));
        QCOMPARE(messages.last().at(1).toInt(), 5000);
    }
    QCOMPARE(s.selectedRpcUrl(), selected);
    QCOMPARE(s.chainClient(), client);
    // A chain id that does not read as a number signs with 56.
    s._updateRpc(QStringLiteral("https://127.0.0.1:9/z"), QStringLiteral("abc"));
    QCOMPARE(s.selectedChainId(), 56);
    // The text stays "abc" in the selected entry; just the number falls back to 56.
    QCOMPARE(s.selectedRpc()->chainId, QStringLiteral("abc"));
    QTest::qWait(300);
}

// ---------------------------------------------------------------------------------------
// Chain

void NidoStateTest::balanceFromChain()
{
    Fixture fx;
    // Time moves only when the test advances it, so the 60 s period can be checked to the second.
    ManualClock clock;
    const auto record = wallet::createWalletData();
    fx.storeRecord(*record);
    // Set before the state starts, so its first fetch already finds 1.5 BNB. The chain counts in
    // units of 1e-18 BNB.
    anvil(QStringLiteral("anvil_setBalance"), {record->publicAddress, QStringLiteral("0x14d1120d7b160000")});   // 1.5e18

    auto s = std::make_unique<NidoScreenState>(fx.options(&clock));
    QCOMPARE(s->balanceText(), QStringLiteral("Balance: --"));
    s->start();
    waitLoaded(*s);
    waitClient(*s);
    QVERIFY(QTest::qWaitFor([&] { return s->balance().has_value(); }, 15000));
    QCOMPARE(s->balanceText(), QStringLiteral("Balance: 1.5000 BNB"));

    // The timer refreshes every 60 s.
    anvil(QStringLiteral("anvil_setBalance"), {record->publicAddress, QStringLiteral("0x1f399b1438a10000")});   // 2.25e18
    clock.advance(std::chrono::seconds(59));
    // Real time for a fetch that started too early to come back and show itself.
    QTest::qWait(300);
    QCOMPARE(*s->balance(), 1.5);
    clock.advance(std::chrono::seconds(1));
    // 2.25 has an exact binary form, so comparing with == is sound here.
    QVERIFY(QTest::qWaitFor([&] { return s->balance() == std::optional<double>(2.25); }, 15000));

    // An unreachable endpoint keeps the last value and says nothing.
    QSignalSpy messages(s.get(), &NidoScreenState::message);
    s->_updateRpc(QStringLiteral("https://127.0.0.1:%1").arg(deadPort()), QStringLiteral("56"));
    QVERIFY(messages.wait(10000));   // "✅ RPC actualizado a: ..."
    // The chain now says 0 while the screen says 2.25. A fetch that still reached the chain would
    // show up as a changed text.
    anvil(QStringLiteral("anvil_setBalance"), {record->publicAddress, QStringLiteral("0x0")});
    bool done = false;
    // The callback runs when the fetch ends, even without a value, which is what lets the test
    // wait for a failure.
    s->_fetchBalance(s->publicAddress(), [&] { done = true; });
    QVERIFY(QTest::qWaitFor([&] { return done; }, 15000));
    QCOMPARE(s->balanceText(), QStringLiteral("Balance: 2.2500 BNB"));
    // The one message is that of the endpoint change; the failed fetch adds none.
    QCOMPARE(messages.count(), 1);

    // Back on the chain, a fetch that completes after the screen closed changes nothing.
    s->_updateRpc(AppConfig::current().defaultRpcUrls.first(), QStringLiteral("56"));
    // This fetch would succeed and bring 0, so a result applied after close() would show as
    // 0.0000.
    s->_fetchBalance();
    s->close();
    QTest::qWait(1000);
    QCOMPARE(s->balanceText(), QStringLiteral("Balance: 2.2500 BNB"));
    QVERIFY(!s->hasChainClient());
    QVERIFY(!s->balanceTimerActive());
    // close() must also cancel what it had scheduled on the clock, not merely ignore it when it
    // fires.
    QCOMPARE(clock.pendingCount(), 0);
}

void NidoStateTest::pricesFromContract_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("nest1");
    QTest::addColumn<QString>("nest2");
    QTest::addColumn<QString>("nest3");
    QTest::addColumn<bool>("logged");
    // The stub's prices: 1, 2 and 3 times 0.005, shown with three decimals.
    QTest::newRow("all read") << kPriceStub << "Nido Cripto 1 (0.005 BNB)" << "Nido Cripto 2 (0.010 BNB)"
                              << "Nido Cripto 3 (0.015 BNB)" << false;
    // Nest 1 is read as 0.005, nest 2 fails and the reading stops there. Nest 3 keeps its starting
    // 0.030, where the stub would have given 0.015, and one line is logged for the whole fetch.
    QTest::newRow("nest 2 fails") << kPriceStubFailing2 << "Nido Cripto 1 (0.005 BNB)" << "Nido Cripto 2 (0.020 BNB)"
                                  << "Nido Cripto 3 (0.030 BNB)" << true;
    // With no code given no stub is placed and the contract option stays empty.
    QTest::newRow("game contract") << QString() << "Nido Cripto 1 (0.010 BNB)" << "Nido Cripto 2 (0.020 BNB)"
                                   << "Nido Cripto 3 (0.030 BNB)" << false;
}

void NidoStateTest::pricesFromContract()
{
    QFETCH(QString, code);
    QFETCH(QString, nest1);
    QFETCH(QString, nest2);
    QFETCH(QString, nest3);
    QFETCH(bool, logged);
    Fixture fx;
    QString contract;
    if (!code.isEmpty()) {
        // A new address for each row, so code placed for an earlier row is not in the way.
        contract = randomAddress();
        anvil(QStringLiteral("anvil_setCode"), {contract, code});
    }
    NidoScreenState s(fx.options(nullptr, contract));
    // Before start() the label already carries a price of its own, the one that stays when a read
    // fails.
    QCOMPARE(s.nestLabel(QStringLiteral("Nido Cripto 1"), 1), QStringLiteral("Nido Cripto 1 (0.010 BNB)"));
    // Installed before start() so that no line is missed, and declared after the state so that it
    // is removed before the state is destroyed.
    PriceLog log;
    s.start();
    waitClient(s);
    // Every nest that is read redraws; wait until the fetch has had time to finish.
    QVERIFY(QTest::qWaitFor([&] { return s.nestLabel(QStringLiteral("Nido Cripto 1"), 1) == nest1; }, 15000));
    // In the game contract row the expected label equals the starting one, so the wait above
    // passes at once and this pause is what gives the fetch its time.
    QTest::qWait(1500);
    QCOMPARE(s.nestLabel(QStringLiteral("Nido Cripto 1"), 1), nest1);
    QCOMPARE(s.nestLabel(QStringLiteral("Nido Cripto 2"), 2), nest2);
    QCOMPARE(s.nestLabel(QStringLiteral("Nido Cripto 3"), 3), nest3);
    QCOMPARE(log.lines.size(), logged ? 1 : 0);
}

void NidoStateTest::tickWithoutAddressStopsForGood()
{
    Fixture fx;
    ManualClock clock;
    NidoScreenState s(fx.options(&clock));
    s.start();
    waitLoaded(s);
    waitClient(s);
    // The timer starts even though no wallet is stored.
    QVERIFY(s.balanceTimerActive());
    // The first tick finds no address and ends the timer within advance() itself, so the result
    // can be checked at once.
    clock.advance(std::chrono::seconds(60));
    QVERIFY(!s.balanceTimerActive());
    QCOMPARE(clock.pendingCount(), 0);

    // A wallet created afterwards gets its balance once, and no timer comes back.
    s.generateWallet();
    QVERIFY(QTest::qWaitFor([&] { return s.walletLoaded(); }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return s.balance().has_value(); }, 15000));
    QCOMPARE(s.balanceText(), QStringLiteral("Balance: 0.0000 BNB"));
    // 1e18 units, so 1 BNB. The screen must go on showing 0 until something asks again.
    anvil(QStringLiteral("anvil_setBalance"), {s.publicAddress(), QStringLiteral("0xde0b6b3a7640000")});
    // Three full periods: a timer that had come back would have fetched the new balance by then.
    clock.advance(std::chrono::seconds(180));
    QTest::qWait(500);
    QCOMPARE(s.balanceText(), QStringLiteral("Balance: 0.0000 BNB"));
    QVERIFY(!s.balanceTimerActive());
    // The refresh button still works.
    s._fetchBalance();
    QVERIFY(QTest::qWaitFor([&] { return s.balanceText() == QStringLiteral("Balance: 1.0000 BNB"); }, 15000));
}

void NidoStateTest::copyToClipboard()
{
    Fixture fx;
    // Copying needs neither a wallet nor endpoints, so start() is not called.
    NidoScreenState s(fx.options());
    QSignalSpy messages(&s, &NidoScreenState::message);
    s._copyToClipboard(QStringLiteral("0xabc"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0xabc"));
    QCOMPARE(messages.last(), (QList<QVariant>{QStringLiteral("Copiado al portapapeles"), 4000}));
    s.copyContract();
    QCOMPARE(QGuiApplication::clipboard()->text(), s.contractAddress());
    QCOMPARE(messages.last(), (QList<QVariant>{QStringLiteral("Contrato copiado al portapapeles"), 4000}));
}

void NidoStateTest::secretsLeaveTheClipboard()
{
    Fixture fx;
    ManualClock clock;
    auto *cb = QGuiApplication::clipboard();
    {
        NidoScreenState s(fx.options(&clock));
        QSignalSpy messages(&s, &NidoScreenState::message);
        s.copiarSecreto(QStringLiteral("frase secreta"));
        QCOMPARE(cb->text(), QStringLiteral("frase secreta"));
        // Clipboard managers that know this hint, such as the one of KDE Plasma, keep text marked
        // "secret" out of their history.
        QCOMPARE(cb->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Copiado. Se borrará del portapapeles en 30 s."));
        // Still there after 29 s and gone at 30 s, which pins the period to the second.
        clock.advance(std::chrono::seconds(29));
        QCOMPARE(cb->text(), QStringLiteral("frase secreta"));
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(cb->text(), QString());

        // Something else copied meanwhile stays.
        s.copiarSecreto(QStringLiteral("clave"));
        // The clearing therefore has to compare the clipboard with its own secret before emptying
        // it.
        cb->setText(QStringLiteral("otra cosa"));
        clock.advance(std::chrono::seconds(30));
        QCOMPARE(cb->text(), QStringLiteral("otra cosa"));

        // Closing the screen clears a secret still there; plain copies carry no hint.
        s.copiarSecreto(QStringLiteral("clave"));
        s._copyToClipboard(QStringLiteral("0xabc"));
        QVERIFY(!cb->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
        // The plain copy replaced the secret before it, so another one is placed for the end of
        // the scope. Destroying the state clears it, with no close() and no clock movement.
        s.copiarSecreto(QStringLiteral("clave"));
    }
    QCOMPARE(cb->text(), QString());
}

// A phrase stored with the key and address of another wallet: nothing shown, nothing written.
void NidoStateTest::mismatchedRecordIsNotShown()
{
    Fixture fx;
    const auto mine = wallet::createWalletData();
    const auto other = wallet::createWalletData();
    // Phrase, key, id and signature of one wallet with the address of the other. In the second
    // round the address is right again and the key is foreign, so each mismatch has to be noticed
    // by itself.
    wallet::WalletData mixed = *mine;
    mixed.publicAddress = other->publicAddress;
    fx.storeRecord(mixed);
    for (bool keyToo : {false, true}) {
        if (keyToo) {
            mixed.publicAddress = mine->publicAddress;
            mixed.privateKey = other->privateKey;
            fx.storeRecord(mixed);
        }
        // Taken anew in each round, as the second one stores a different record.
        const auto before = fx.stored(kWalletKeys);
        NidoScreenState s(fx.options());
        QSignalSpy messages(&s, &NidoScreenState::message);
        s.start();
        waitLoaded(s);
        QVERIFY(!s.walletLoaded());
        QVERIFY(s.publicAddress().isEmpty() && s.privateKey().isEmpty() && s.mnemonic().isEmpty());
        // Unlike a phrase with a bad checksum, a contradictory record is reported during the load.
        QVERIFY(!messages.isEmpty());
        QVERIFY(messages.first().at(0).toString().contains(QStringLiteral("no es coherente")));
        s.generateWallet();
        QVERIFY(QTest::qWaitFor([&] { return !s.isGenerating(); }, 15000));
        // The creation must end without replacing the contradictory record, since its phrase may
        // still be the user's.
        QCOMPARE(fx.stored(kWalletKeys), before);
    }
}

// ---------------------------------------------------------------------------------------

void NidoStateTest::noKeyringService()
{
    // init() lets this test through in an ordinary run too, so it checks for itself.
    if (haveKeyring())
        QSKIP("run with an unreachable session bus (nido_state_nokeyring_test)");
    AppConfig cfg = loopbackConfig();
    AppConfig::setCurrent(cfg);
    QTemporaryDir dir;
    NidoScreenState::Options o;
    o.keyringService = uniqueService();
    o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
    NidoScreenState s(o);
    QSignalSpy messages(&s, &NidoScreenState::message);
    s.start();
    waitLoaded(s);
    QVERIFY(!s.walletLoaded());
    // Several entries are read during the load, but the missing service is reported once.
    QCOMPARE(messages.count(), 1);
    QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("llavero del sistema")));

    // Emptied so that the next count covers the creation alone.
    messages.clear();
    s.generateWallet();
    QVERIFY(QTest::qWaitFor([&] { return !s.isGenerating(); }, 10000));
    QCOMPARE(messages.count(), 1);
    QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("llavero del sistema")));
    QVERIFY(!s.walletLoaded());
    QVERIFY(s.mnemonic().isEmpty() && s.privateKey().isEmpty());
    // Nothing went to a file instead.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});

    // Choosing an endpoint works for this run and says why it is not remembered.
    messages.clear();
    // The endpoints come from the configuration, so a client is built even without a keyring.
    waitClient(s);
    s.elegirRpc(cfg.defaultRpcUrls.at(2));
    QCOMPARE(s.selectedRpcUrl(), cfg.defaultRpcUrls.at(2));
    QVERIFY(messages.wait(10000));
    QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("llavero del sistema")));
}

// Locking affects the default collection of the whole session and is not undone here, which is why
// this test has a session of its own.
void NidoStateTest::lockedKeyringCreatesNothing()
{
    // A locked keyring answers "not found" for an entry that is there. On a desktop the write
    // that follows would ask to unlock it, and accepting would replace the stored phrase.
    Fixture fx;
    const auto record = wallet::createWalletData();
    QVERIFY(record.ok());
    // Stored while the collection is still open; the refusals below protect this record.
    fx.storeRecord(*record);

    // Asks for the lock state and waits, so that it can be compared before and after the Lock
    // call.
    auto lockState = [] {
        std::optional<Keyring::Lock> out;
        Keyring::defaultCollectionLock([&](Keyring::Lock l) { out = l; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
            qFatal("lock state timed out");
        return *out;
    };
    QCOMPARE(lockState(), Keyring::Lock::Unlocked);

    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // The method takes a list of object paths; the default collection is named by its alias.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));
    // Confirmed by a second query, so the refusals below are not tested against an open keyring.
    QCOMPARE(lockState(), Keyring::Lock::Locked);

    // The lock state as the Secret Service says it, and then as a query that failed or
    // timed out: the creation is refused both times.
    for (bool lockStateKnown : {true, false}) {
        auto options = fx.options();
        if (!lockStateKnown)
            options.lockQuery = [](std::function<void(Keyring::Lock)> done) {
                QMetaObject::invokeMethod(qApp, [done] { done(Keyring::Lock::Unknown); }, Qt::QueuedConnection);
            };
        NidoScreenState s(options);
        QSignalSpy messages(&s, &NidoScreenState::message);
        s.start();
        waitLoaded(s);
        QVERIFY(!s.walletLoaded());

        s.generateWallet();
        QVERIFY(QTest::qWaitFor([&] { return !s.isGenerating(); }, 15000));
        QVERIFY(!messages.isEmpty());
        // The wording matters: the user is told that no new wallet will be created, and an unknown
        // lock state has to be treated like a locked one.
        QVERIFY2(messages.last().at(0).toString().contains(QStringLiteral("no se creará una billetera nueva")),
                 qPrintable(messages.last().at(0).toString()));
        QVERIFY(!s.walletLoaded());
        QVERIFY(s.mnemonic().isEmpty() && s.privateKey().isEmpty());
    }
}

// Creates the application object that the event loops and the clipboard need, then runs the slots.
// The .moc include below it is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(NidoStateTest)
#include "nido_state_test.moc"

// A wallet restored from its 12 words, on the test session's real keyring: the record the
// phrase gives (checked against zumbelo-tool), the phrase's mistakes named by position with
// nothing written, and the creation guards (a stored phrase is never replaced; a locked
// keyring restores nothing).
#include "session/wallet_model.h"

#include "store/keyring.h"
#include "wallet/identity.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace zumbelo;
using session::WalletModel;
using store::Keyring;

namespace {

// The first BIP-39 reference phrase (entropy 00..00).
const QString kPhrase = QStringLiteral(
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");

// The process id keeps parallel runs apart and the counter keeps the calls within one run apart:
// the second call in process 4321 gives zumbelo-restore-test-4321-2. A test therefore starts with
// no entries and never reaches the app's own service.
QString uniqueService()
{
    static int n = 0;
    return QStringLiteral("zumbelo-restore-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

// Makes the asynchronous read look synchronous: qWaitFor() runs the event loop until the callback
// has filled `out`. An absent entry gives nullopt, while every other failure ends the process, so
// a broken keyring can't pass for "nothing was written". The callback holds a reference to a
// local, so the function must not return before the reply; a timeout aborts instead of returning.
std::optional<QString> kread(const Keyring &k, const QString &key)
{
    std::optional<Keyring::Reply> out;
    k.read(key, [&](const Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        qFatal("keyring read timed out");
    // Comes before the ok() test, because ok() is false for NotFound as well and the run would
    // abort on a plain absence.
    if (out->status == Keyring::Status::NotFound)
        return std::nullopt;
    if (!out->ok())
        qFatal("keyring read failed: %s", qPrintable(out->message()));
    return out->value;
}

// Writes straight to the keyring, past the model and its guards, so that a test can plant an entry
// the model has not heard of.
void kwrite(const Keyring &k, const QString &key, const QString &value)
{
    std::optional<Keyring::Reply> out;
    k.write(key, value, [&](const Keyring::Reply &r) { out = r; });
    // The left side of || must come first: `out` is dereferenced only once it holds a reply.
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000) || !out->ok())
        qFatal("keyring write failed");
}

// What zumbelo-tool derives from a phrase given on its standard input.
QJsonObject toolWallet(const QString &phrase)
{
    QProcess tool;
    tool.start(QStringLiteral(ZUMBELO_TOOL), {QStringLiteral("wallet-from-phrase")});
    // The phrase travels through standard input; a command-line argument could be read in the
    // system's process list.
    tool.write(phrase.toUtf8() + '\n');
    // Ends the tool's input once the buffered line is sent. A reader that waits for end of file
    // would otherwise hang until the 30 s limit.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        qFatal("zumbelo-tool failed: %s", tool.readAllStandardError().constData());
    return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
}

// A model in use on a keyring service of its own, loaded (no wallet stored).
struct Fixture {
    // The order of these members matters. `service` is built first because the keyring and the
    // model are both made from it, and the model comes before the spies that connect to its
    // signals. Destruction runs the other way, so the spies go before the model.
    QString service = uniqueService();
    Keyring keyring{service};
    WalletModel model;
    QSignalSpy messages{&model, &WalletModel::message};
    QSignalSpy restored{&model, &WalletModel::restored};
    QSignalSpy created{&model, &WalletModel::created};

    // Runs a screen's sequence: attach(), load(), then finishLoad() once the read callback has
    // come. The callback's flag is ignored, so the fixture goes on whichever way the load ended.
    explicit Fixture(WalletModel::Options extra = {}) : model(withService(std::move(extra), service))
    {
        model.attach();
        bool done = false;
        model.load([&](bool) { done = true; });
        if (!QTest::qWaitFor([&] { return done; }, 15000))
            qFatal("load timed out");
        model.finishLoad();
    }
    // Sets the service last, over whatever the caller passed. A test can then change any other
    // option without falling back to the app's configured service, which is what an empty name
    // means.
    static WalletModel::Options withService(WalletModel::Options o, const QString &service)
    {
        o.keyringService = service;
        return o;
    }
    // Waits until a press has ended (saved, refused or failed).
    bool settle() { return QTest::qWaitFor([&] { return !model.isGenerating(); }, 20000); }
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once per row of its _data
// partner. The test that locks the keyring stands last because nothing here unlocks it again.
class WalletRestoreTest : public QObject {
    Q_OBJECT
private slots:
    void restoresTheRecordThePhraseGives_data();
    void restoresTheRecordThePhraseGives();
    void mistakesAreNamedAndNothingIsWritten_data();
    void mistakesAreNamedAndNothingIsWritten();
    void storedPhraseIsNeverReplaced();
    void lockedKeyringRestoresNothing();
};

// The first two rows hold the same twelve words, so both must end in the same canonical phrase.
// The third has other words, which shows that the record follows from the phrase typed.
void WalletRestoreTest::restoresTheRecordThePhraseGives_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("as written down") << kPhrase;
    // Pasted from a note: capitals, line breaks, extra spaces.
    QTest::newRow("pasted with spacing and capitals")
        << QStringLiteral("  Abandon abandon ABANDON abandon\nabandon abandon abandon abandon\tabandon abandon  abandon About \n");
    QTest::newRow("another phrase")
        << QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
}

void WalletRestoreTest::restoresTheRecordThePhraseGives()
{
    QFETCH(QString, typed);
    Fixture fx;
    // With no wallet at the start, the walletLoaded() checked further down can only come from the
    // restore.
    QVERIFY(!fx.model.walletLoaded());

    // Ok covers the phrase alone. The guards and the save are still under way at this point, so
    // their outcome is read only after settle().
    const auto check = fx.model.restore(typed);
    QCOMPARE(check.kind, wallet::RestorePhraseCheck::Kind::Ok);
    QVERIFY(fx.settle());
    QVERIFY2(fx.restored.count() == 1, fx.messages.isEmpty() ? "" : qPrintable(fx.messages.last().at(0).toString()));
    QCOMPARE(fx.created.count(), 0);   // not offered as a new wallet to write down
    QVERIFY(fx.model.walletLoaded());

    // The tool gets the canonical phrase and not the typed text, so the row with capitals and line
    // breaks is compared on equal terms. The address is lowered because Ethereum hex may carry
    // mixed case as a checksum, while the model must hold it in lower case.
    const QJsonObject expected = toolWallet(check.phrase);
    const QString address = expected.value(QStringLiteral("publicAddress")).toString().toLower();
    QCOMPARE(fx.model.publicAddress(), address);

    // The stored record: the canonical phrase, the tool's key and address, and a user id whose
    // signature the address made.
    QCOMPARE(kread(fx.keyring, QStringLiteral("mnemonic")), std::optional<QString>(check.phrase));
    // Both sides are lowered here, so the letter case of the key is left open. The stored address
    // below gets no such allowance.
    QCOMPARE(kread(fx.keyring, QStringLiteral("privateKey"))->toLower(),
             expected.value(QStringLiteral("privateKey")).toString().toLower());
    QCOMPARE(kread(fx.keyring, QStringLiteral("publicAddress")), std::optional<QString>(address));
    const QString userId = *kread(fx.keyring, QStringLiteral("userId"));
    // Twelve lower-case hex digits and then eight characters from 0-9a-z, twenty in all. The id is
    // new for each record, so only its form can be checked.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{12}[0-9a-z]{8}$")).match(userId).hasMatch(), qPrintable(userId));
    const QString signature = *kread(fx.keyring, QStringLiteral("userIdSignature"));
    QCOMPARE(fx.model.userIdSignature(), signature);
    // What was signed is the 32-byte hash of the id's UTF-8 text, not the text itself. Keccak_256
    // is the variant Ethereum uses; SHA3-256 pads differently and would recover another address.
    const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Keccak_256);
    // mid(2) drops the 0x prefix, which is not part of the signature's bytes.
    const auto signer = wallet::recoverPersonalSigner(digest, QByteArray::fromHex(signature.mid(2).toLatin1()));
    QVERIFY(signer.ok());
    // Recovering the signer ties the signature to the restored key without knowing the id
    // beforehand. toHex() gives lower case without a prefix, hence the added 0x.
    QCOMPARE(QStringLiteral("0x") + QString::fromLatin1(signer->toHex()), address);

    // The phrase left memory with the restore.
    QVERIFY(fx.model.mnemonic().isEmpty() && fx.model.privateKey().isEmpty());
}

// Positions count from 1, as a person would count the words: in the second row "zzzz" and "abuot"
// give {2, 12}. The kind travels as an int, which needs no metatype of its own. An empty `named`
// means that no particular text is looked for in the message.
void WalletRestoreTest::mistakesAreNamedAndNothingIsWritten_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QString>("named");   // in the message
    QTest::newRow("5th word mistyped")
        << QStringLiteral("abandon abandon abandon abandon abandn abandon abandon abandon abandon abandon abandon about")
        << int(wallet::RestorePhraseCheck::Kind::UnknownWords) << QList<int>{5} << QStringLiteral("5");
    QTest::newRow("two unknown words")
        << QStringLiteral("abandon zzzz abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot")
        << int(wallet::RestorePhraseCheck::Kind::UnknownWords) << QList<int>{2, 12} << QStringLiteral("12");
    // Twelve words carry 128 bits of entropy and 4 of checksum. For all-zero entropy the checksum
    // is 3, which makes "about" (index 3) the last word; "abandon" (index 0) gives checksum 0 and
    // fails, though the list knows every word.
    QTest::newRow("known words, checksum fails (last word changed)")
        << QStringLiteral("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon")
        << int(wallet::RestorePhraseCheck::Kind::BadChecksum) << QList<int>{} << QString();
    QTest::newRow("eleven words") << QStringLiteral("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about")
                                  << int(wallet::RestorePhraseCheck::Kind::WrongCount) << QList<int>{} << QString();
    // White space alone must be reported as Empty, not as a wrong count of zero words.
    QTest::newRow("empty") << QStringLiteral("  \n ") << int(wallet::RestorePhraseCheck::Kind::Empty) << QList<int>{}
                           << QString();
}

void WalletRestoreTest::mistakesAreNamedAndNothingIsWritten()
{
    QFETCH(QString, typed);
    QFETCH(int, kind);
    QFETCH(QList<int>, positions);
    QFETCH(QString, named);
    Fixture fx;

    const auto check = fx.model.restore(typed);
    QCOMPARE(int(check.kind), kind);
    // An exact comparison: the positions must come in ascending order, and the list must be empty
    // for the kinds that name no word.
    QCOMPARE(check.unknownWords, positions);
    QVERIFY(!check.message.isEmpty());
    if (!named.isEmpty())
        QVERIFY2(check.message.contains(named), qPrintable(check.message));
    // The message may be shown anywhere: it never repeats what was typed.
    for (const QString &word : typed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Very short words could occur by chance inside an ordinary sentence. The words in the
        // rows all have four letters or more, so none of them escapes the check.
        if (word.size() > 3)
            QVERIFY2(!check.message.contains(word, Qt::CaseInsensitive), qPrintable(check.message));
    }
    QVERIFY(!fx.model.isGenerating());
    // Keeps the event loop running for a moment, so that a write or signal started by mistake
    // could still show up before the checks below.
    QTest::qWait(200);
    QCOMPARE(fx.restored.count(), 0);
    QCOMPARE(kread(fx.keyring, QStringLiteral("mnemonic")), std::nullopt);
    QCOMPARE(kread(fx.keyring, QStringLiteral("publicAddress")), std::nullopt);
}

void WalletRestoreTest::storedPhraseIsNeverReplaced()
{
    // Another wallet's phrase is stored (the load could not use it, or it came since).
    Fixture fx;
    const auto other = wallet::createWalletData();
    QVERIFY(other.ok());
    // Planted after the fixture's load, so the model's state still says that there is no wallet.
    // Only a fresh look at the keyring during restore() can find this phrase.
    kwrite(fx.keyring, QStringLiteral("mnemonic"), other->mnemonic);

    // The phrase itself is valid, hence Ok; the refusal comes later through message().
    QCOMPARE(fx.model.restore(kPhrase).kind, wallet::RestorePhraseCheck::Kind::Ok);
    QVERIFY(fx.settle());
    QCOMPARE(fx.restored.count(), 0);
    QVERIFY(!fx.messages.isEmpty());
    QVERIFY2(fx.messages.last().at(0).toString().contains(QStringLiteral("no se reemplazará")),
             qPrintable(fx.messages.last().at(0).toString()));
    QCOMPARE(kread(fx.keyring, QStringLiteral("mnemonic")), std::optional<QString>(other->mnemonic));
    // Only the phrase was planted, so an address here would mean that the restore had written part
    // of its record before refusing.
    QCOMPARE(kread(fx.keyring, QStringLiteral("publicAddress")), std::nullopt);
    QVERIFY(!fx.model.walletLoaded());
}

void WalletRestoreTest::lockedKeyringRestoresNothing()
{
    // Run in a keyring session of its own (CTest: wallet_restore_lockedkeyring_test), which it locks.
    if (qEnvironmentVariable("ZUMBELO_LOCK_KEYRING") != QLatin1String("1"))
        QSKIP("locks the session's keyring: run alone with ZUMBELO_LOCK_KEYRING=1");
    const QString service = uniqueService();
    const Keyring keyring(service);
    const auto stored = wallet::createWalletData();
    QVERIFY(stored.ok());
    // Stored before the lock, while writes still go through. Afterwards a read reports this phrase
    // as not found, and that false absence is what the guards must not believe.
    kwrite(keyring, QStringLiteral("mnemonic"), stored->mnemonic);

    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Lock takes a list of object paths. The alias leads to the default collection, the one new
    // entries go to, whatever its real name is.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    // call() blocks until the service replies, so the request has been answered before the first
    // model starts.
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

    // The lock as the Secret Service says it, then a lock query that could not tell: the
    // harmless write before the second look is refused, so nothing is restored either way.
    for (bool known : {true, false}) {
        WalletModel::Options o;
        // In the first pass lockQuery stays null and the model asks the Secret Service itself.
        if (!known)
            o.lockQuery = [](std::function<void(Keyring::Lock)> done) {
                // Queued so that the answer arrives after the query has returned, as the real one
                // does. `done` is captured by value because it is called after this lambda has
                // ended.
                QMetaObject::invokeMethod(qApp, [done] { done(Keyring::Lock::Unknown); }, Qt::QueuedConnection);
            };
        o.keyringService = service;
        WalletModel model(o);
        QSignalSpy messages(&model, &WalletModel::message);
        QSignalSpy restored(&model, &WalletModel::restored);
        // No load() here: restore() runs on a model that is only attached, and has to consult the
        // keyring itself.
        model.attach();
        QCOMPARE(model.restore(kPhrase).kind, wallet::RestorePhraseCheck::Kind::Ok);
        QVERIFY(QTest::qWaitFor([&] { return !model.isGenerating(); }, 20000));
        QCOMPARE(restored.count(), 0);
        QVERIFY(!messages.isEmpty());
        // Both passes must end in a message that names the lock, including the one where the query
        // said Unknown.
        QVERIFY2(messages.last().at(0).toString().contains(QStringLiteral("bloqueado")),
                 qPrintable(messages.last().at(0).toString()));
        QVERIFY(!model.walletLoaded());
    }
}

// Creates the application object whose event loop drives every wait above.
QTEST_MAIN(WalletRestoreTest)
#include "wallet_restore_test.moc"

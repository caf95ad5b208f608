// zumbelo-tool as a user runs it: JSON on success, a message and a non-zero code otherwise.

#include "wallet/identity.h"
#include "wallet/keccak.h"
#include "wallet/keys.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

using namespace zumbelo;

namespace {

// Runs the built tool as a child process and checks its exit code, JSON and error text, so
// argument parsing and exit paths are covered too. Most tests go through runTool, which feeds
// standard input and collects the outcome in a Run. Expected values come from ethereum.json or are
// computed here with the wallet library. Cases that must fail are rows of one table, run by
// badInput. The core dump test drives its own process, because it must look at the tool while it
// is still waiting, and it leaves the raised limit in place for later children.
struct Run {
    int code = -1;
    QJsonObject json;
    QByteArray out, err;
};

// The order matters: write, close the input, wait, and only then read the exit code and both
// outputs. Without an input argument the tool sees an empty, closed standard input.
Run runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(ZUMBELO_TOOL), args);
    // qFatal aborts the whole test program. QVERIFY can't be used here, as it does a plain return
    // and this function has to return a Run.
    if (!p.waitForStarted())
        qFatal("zumbelo-tool did not start");
    p.write(input);
    // Sends end-of-file once the written bytes are out. Without it the tool would stay in readAll
    // until the wait below ran out.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    Run r;
    // A crash is reported as -1, which can't be confused with the tool's own codes 0, 1 and 2.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // Output that isn't a JSON object gives an empty object, so later lookups return empty strings
    // and the comparisons fail instead of crashing.
    r.json = QJsonDocument::fromJson(r.out).object();
    return r;
}

QJsonObject vectors()
{
    // ZUMBELO_VECTORS must be defined by the build as a quoted string, since it is joined to the
    // file name at compile time.
    QFile f(QStringLiteral(ZUMBELO_VECTORS "/ethereum.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot open ethereum.json");
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Belongs with kAddress below: signUserId checks that a signature made with this key recovers to
// that address, so the two must be changed together.
const QString kAnvilKey = QStringLiteral("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
const QString kAbi = QStringLiteral(ZUMBELO_ROOT "/assets/contract_abi.json");
// Kept in lower case because it is compared as text with the output of toHex, and requestHash also
// hashes these exact characters.
const QString kAddress = QStringLiteral("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name. A test placed outside this section would not be run.
class ToolTest : public QObject {
    Q_OBJECT
private slots:
    void walletFromPhrase()
    {
        const QJsonArray accounts = vectors().value(QLatin1String("bip44_first_account")).toArray();
        // A missing key or an unparsable file gives an empty array, and the loop would then pass
        // without checking anything.
        QVERIFY(!accounts.isEmpty());
        for (const QJsonValue &a : accounts) {
            const QJsonObject v = a.toObject();
            // Surrounding whitespace and the final newline of a typed line are accepted.
            const Run r = runTool({QStringLiteral("wallet-from-phrase")},
                                  "  " + v.value(QLatin1String("phrase")).toString().toUtf8() + "\n");
            QCOMPARE(r.code, 0);
            // Compared as text, so the vector file must use the same letter case and "0x" prefix
            // as the tool.
            QCOMPARE(r.json.value(QLatin1String("privateKey")).toString(), v.value(QLatin1String("privateKey")).toString());
            QCOMPARE(r.json.value(QLatin1String("publicAddress")).toString(), v.value(QLatin1String("address")).toString());
        }
    }

    // The tool turns core dumps off before it reads a secret, as the app does: seen in its
    // limits while it waits for the phrase on standard input.
    void coreDumpsAreTurnedOff()
    {
        // Raise this process's soft limit, which the tool inherits, so that the change shows.
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &limit), 0);
        // With a hard limit of 0 the soft limit can't be raised, and the tool would show 0 whether
        // or not it did anything, so the test would prove nothing.
        if (limit.rlim_max == 0)
            QSKIP("core dumps are already forbidden to this process (hard limit 0)");
        // Raising the soft limit as far as the hard one needs no privilege.
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(::setrlimit(RLIMIT_CORE, &limit), 0);

        // runTool can't be used here: it closes the input and waits for the exit, while this test
        // needs the process alive and blocked on its input.
        QProcess p;
        p.start(QStringLiteral(ZUMBELO_TOOL), {QStringLiteral("wallet-from-phrase")});
        QVERIFY(p.waitForStarted());
        QFile limits(QStringLiteral("/proc/%1/limits").arg(p.processId()));
        QString line;
        // Polls for up to five seconds, because the process counts as started before its main has
        // reached the call that changes the limit.
        const bool off = QTest::qWaitFor([&] {
            // Reopened on each try, so that each one reads the current limits from the start of
            // the file.
            if (!limits.open(QIODevice::ReadOnly))
                return false;
            // Clears the text of the last try, so a missing line can't pass on an old result. The
            // final value also serves as the failure message.
            line.clear();
            for (const QByteArray &l : limits.readAll().split('\n')) {
                if (l.startsWith("Max core file size"))
                    line = QString::fromLatin1(l.simplified());
            }
            limits.close();
            // simplified has reduced the padded columns to single spaces. The two zeros are the
            // soft and the hard limit, so lowering only the soft one would not pass.
            return line == QLatin1String("Max core file size 0 0 bytes");
        }, 5000);
        p.closeWriteChannel();   // no phrase: it exits with bad input
        QVERIFY(p.waitForFinished(10000));
        // Checked after the tool has been let go and has ended, so a failure here doesn't leave it
        // waiting for input.
        QVERIFY2(off, qPrintable(line));
        // Code 1 comes from readStdin finding no text, which also shows that the tool got past its
        // start and reached the read.
        QCOMPARE(p.exitCode(), 1);
    }

    void signUserId()
    {
        const QString userId = QStringLiteral("0123456789abzyxw9876");
        const Run r = runTool({QStringLiteral("sign-user-id"), userId}, kAnvilKey.toUtf8());
        QCOMPARE(r.code, 0);
        const QString sig = r.json.value(QLatin1String("signature")).toString();
        // "0x" plus 65 bytes in hex: 32 for r, 32 for s and 1 for v, so 2 + 130 = 132.
        QCOMPARE(sig.size(), 132);
        // The signature recovers to the key's address over keccak256(userId).
        const auto signer = wallet::recoverPersonalSigner(wallet::keccak256(userId.toUtf8()),
                                                          QByteArray::fromHex(sig.mid(2).toLatin1()));
        QVERIFY(signer.ok());
        // Checks who signed rather than the exact signature text, so any valid signature by this
        // key over this message is accepted.
        QCOMPARE(QString::fromLatin1("0x" + signer->toHex()), kAddress);
    }

    void signLegacyTransaction()
    {
        const QJsonObject v = vectors().value(QLatin1String("eip155_example")).toObject();
        // The vector file holds nonce, gas and chain id as JSON numbers but price and value as
        // strings, hence the two ways of reading them. toInteger gives 0 for a missing key.
        const QStringList args{QStringLiteral("sign-legacy-tx"),
                               QStringLiteral("--chain-id"), QString::number(v.value(QLatin1String("chainId")).toInteger()),
                               QStringLiteral("--nonce"), QString::number(v.value(QLatin1String("nonce")).toInteger()),
                               QStringLiteral("--gas-price"), v.value(QLatin1String("gasPrice")).toString(),
                               QStringLiteral("--gas"), QString::number(v.value(QLatin1String("gas")).toInteger()),
                               QStringLiteral("--to"), v.value(QLatin1String("to")).toString(),
                               QStringLiteral("--value"), v.value(QLatin1String("value")).toString(),
                               QStringLiteral("--data"), v.value(QLatin1String("data")).toString()};
        const Run r = runTool(args, v.value(QLatin1String("privateKey")).toString().toUtf8());
        QCOMPARE(r.code, 0);
        const QString raw = r.json.value(QLatin1String("rawTransaction")).toString();
        // An exact match is possible only because the signature is deterministic: the same key and
        // transaction must give the same bytes each time.
        QCOMPARE(raw, v.value(QLatin1String("signed")).toString());
        // mid(2) drops the "0x". QByteArray::fromHex skips the x but would take the 0 as a digit,
        // and the hash would cover different bytes.
        QCOMPARE(r.json.value(QLatin1String("transactionHash")).toString(),
                 QString::fromLatin1("0x" + wallet::keccak256(QByteArray::fromHex(raw.mid(2).toLatin1())).toHex()));

        // Read back by the tool itself: sender and chain id.
        const Run back = runTool({QStringLiteral("decode-tx"), raw});
        QCOMPARE(back.code, 0);
        QCOMPARE(back.json.value(QLatin1String("chainId")).toString(), QStringLiteral("1"));
        // The sender isn't stored in the transaction but recovered from its signature, so a match
        // ties the signature, the chain id and the key together.
        QCOMPARE(back.json.value(QLatin1String("from")).toString(),
                 wallet::PrivateKey::fromHex(v.value(QLatin1String("privateKey")).toString())->address());
    }

    void requestHash()
    {
        // 64 hex digits, which decode to 32 bytes of 0xaa.
        const QByteArray random = QByteArray(64, 'a');
        const Run r = runTool({QStringLiteral("request-hash"), kAddress, QStringLiteral("2"),
                               QStringLiteral("10000000000000000"), QStringLiteral("0")}, random);
        QCOMPARE(r.code, 0);
        const QString hash = r.json.value(QLatin1String("hashPago")).toString();
        // Spells out what is hashed: the address as text, then nest "2", price "10000000000000000"
        // and nonce "0" as decimal digits with nothing between them, then the 32 random bytes in
        // raw form, not as hex.
        QCOMPARE(hash, QString::fromLatin1("0x" + wallet::keccak256(kAddress.toUtf8() + "2100000000000000000"
                                                                    + QByteArray::fromHex(random)).toHex()));
    }

    // Bad input: a message on standard error, nothing on standard output, code 1 (input) or 2 (usage).
    void badInput_data()
    {
        // Column names and types must match the QFETCH lines in badInput, and each row gives its
        // values in this order.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        const QString zeroKey = QStringLiteral("0x") + QString(64, u'0');
        // This is the order of the curve itself. Valid keys run from 1 to the order minus 1, so it
        // is the lowest value that is too high, as zeroKey is the one that is too low.
        const QString overOrder = QStringLiteral("0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
        // A complete, valid command. Rows append or replace one thing, so the failure can come
        // only from that change.
        const QStringList tx{QStringLiteral("sign-legacy-tx"), QStringLiteral("--chain-id"), QStringLiteral("56"),
                             QStringLiteral("--nonce"), QStringLiteral("0"), QStringLiteral("--gas-price"),
                             QStringLiteral("1000000000"), QStringLiteral("--gas"), QStringLiteral("21000")};
        const QStringList hash{QStringLiteral("request-hash"), kAddress, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0")};

        QTest::newRow("no command") << QStringList() << QByteArray() << 2;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("mine")} << QByteArray() << 2;
        QTest::newRow("phrase: empty input") << QStringList{QStringLiteral("wallet-from-phrase")} << QByteArray("\n") << 1;
        QTest::newRow("phrase: bad checksum") << QStringList{QStringLiteral("wallet-from-phrase")}
                                              << QByteArray("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon") << 1;
        QTest::newRow("phrase: unknown word") << QStringList{QStringLiteral("wallet-from-phrase")}
                                              << QByteArray("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zumbelo") << 1;
        // Must be code 2, from the argument count, and not code 1 from the empty input: the count
        // is checked first.
        QTest::newRow("phrase: given as argument") << QStringList{QStringLiteral("wallet-from-phrase"), QStringLiteral("abandon")} << QByteArray() << 2;
        QTest::newRow("user id: zero key") << QStringList{QStringLiteral("sign-user-id"), QStringLiteral("u")} << zeroKey.toUtf8() << 1;
        QTest::newRow("user id: key above the order") << QStringList{QStringLiteral("sign-user-id"), QStringLiteral("u")} << overOrder.toUtf8() << 1;
        // Dropping one character leaves 63 digits, which is not a whole number of bytes.
        QTest::newRow("user id: odd-length key") << QStringList{QStringLiteral("sign-user-id"), QStringLiteral("u")} << kAnvilKey.chopped(1).toUtf8() << 1;
        QTest::newRow("user id: missing") << QStringList{QStringLiteral("sign-user-id")} << kAnvilKey.toUtf8() << 2;
        QTest::newRow("tx: missing nonce") << QStringList{QStringLiteral("sign-legacy-tx"), QStringLiteral("--chain-id"), QStringLiteral("56"),
                                                         QStringLiteral("--gas-price"), QStringLiteral("1"), QStringLiteral("--gas"), QStringLiteral("21000")}
                                          << kAnvilKey.toUtf8() << 2;
        QTest::newRow("tx: unknown option") << tx + QStringList{QStringLiteral("--gas-limit"), QStringLiteral("1")} << kAnvilKey.toUtf8() << 2;
        QTest::newRow("tx: option without value") << tx + QStringList{QStringLiteral("--to")} << kAnvilKey.toUtf8() << 2;
        // Two digits fewer make 19 bytes instead of 20. The option itself is well formed, so this
        // is code 1 and not 2.
        QTest::newRow("tx: short address") << tx + QStringList{QStringLiteral("--to"), kAddress.chopped(2)} << kAnvilKey.toUtf8() << 1;
        QTest::newRow("tx: odd data") << tx + QStringList{QStringLiteral("--data"), QStringLiteral("0xabc")} << kAnvilKey.toUtf8() << 1;
        QTest::newRow("tx: non-hex data") << tx + QStringList{QStringLiteral("--data"), QStringLiteral("0xzz")} << kAnvilKey.toUtf8() << 1;
        QTest::newRow("tx: negative value") << tx + QStringList{QStringLiteral("--value"), QStringLiteral("-1")} << kAnvilKey.toUtf8() << 1;
        // replaceInStrings edits the list it is called on, so it gets a copy and tx stays intact
        // for later rows. "56" occurs only in the chain id, so nothing else changes.
        QTest::newRow("tx: chain id 0") << QStringList(tx).replaceInStrings(QStringLiteral("56"), QStringLiteral("0")) << kAnvilKey.toUtf8() << 1;
        // The options are all valid here, so this reaches the read of the key and fails on the
        // empty input.
        QTest::newRow("tx: no key") << tx << QByteArray() << 1;
        QTest::newRow("hash: 31 random bytes") << hash << QByteArray(62, 'a') << 1;
        QTest::newRow("hash: non-hex random") << hash << QByteArray(64, 'x') << 1;
        QTest::newRow("hash: bad address") << QStringList(hash).replaceInStrings(kAddress, QStringLiteral("0x1234")) << QByteArray(64, 'a') << 1;
        QTest::newRow("hash: nest not a number") << QStringList{QStringLiteral("request-hash"), kAddress, QStringLiteral("dos"), QStringLiteral("1"), QStringLiteral("0")} << QByteArray(64, 'a') << 1;
        // 0xc0 is an empty list in RLP: the hex decodes, but it has none of the fields of a
        // transaction, so the failure comes from the decoder.
        QTest::newRow("decode: garbage") << QStringList{QStringLiteral("decode-tx"), QStringLiteral("0xc0")} << QByteArray() << 1;
        QTest::newRow("abi: unknown function") << QStringList{QStringLiteral("abi-encode"), kAbi, QStringLiteral("noExiste"), QStringLiteral("[]")} << QByteArray() << 1;
        QTest::newRow("abi: wrong argument") << QStringList{QStringLiteral("abi-encode"), kAbi, QStringLiteral("precioNido"), QStringLiteral(R"(["dos"])")} << QByteArray() << 1;
        QTest::newRow("abi: missing file") << QStringList{QStringLiteral("abi-encode"), QStringLiteral("/nonexistent.json"), QStringLiteral("f"), QStringLiteral("[]")} << QByteArray() << 1;
        QTest::newRow("abi: truncated output") << QStringList{QStringLiteral("abi-decode-output"), kAbi, QStringLiteral("obtenerJugadores"),
                                                              QStringLiteral("0x") + QString(63, u'0') + QStringLiteral("2") + QString(63, u'0') + QStringLiteral("5")}
                                               << QByteArray() << 1;
        // The event name has to exist in the ABI, since it is looked up before standard input is
        // read; otherwise the row would fail for another reason.
        QTest::newRow("abi: log not JSON") << QStringList{QStringLiteral("abi-decode-log"), kAbi, QStringLiteral("GanadorDeclarado")} << QByteArray("{") << 1;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        const Run r = runTool(args, input);
        QCOMPARE(r.code, code);
        // Holds because handlers print only when nothing can fail any more; a handler that printed
        // partial results would break it.
        QVERIFY(r.out.isEmpty());
        // Messages from main begin with the program name, and the usage text shown when there is
        // no command contains it too.
        QVERIFY(r.err.contains("zumbelo-tool"));
        // A secret given on standard input is never echoed back.
        if (input.size() >= 32)
            QVERIFY(!r.err.contains(input.trimmed()));
    }
};

// Sets up a QCoreApplication without a GUI, which QProcess and qWaitFor can work with, so the
// tests run on a machine with no display.
QTEST_GUILESS_MAIN(ToolTest)
#include "tool_test.moc"

// zumbelo-bench: our chain and wallet work side by side with ethers v6 doing the same on this
// machine, and the PBKDF2 floor of wallet creation. Prints microseconds per operation.
//
//   zumbelo-bench [--no-ethers]
//
// Goals: at least 10x faster than ethers for the user-id signature, the legacy transaction and
// the ABI work; wallet creation within 1.5x of 2048 rounds of HMAC-SHA-512 (OpenSSL alone).

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "wallet/identity.h"
#include "wallet/keys.h"
#include "wallet/wallet_data.h"

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zumbelo;
using namespace zumbelo::chain;

namespace {

// Each timed result is added to this volatile, which keeps the compiler from dropping the measured
// calls as unused work.
volatile qsizetype g_sink = 0;

// Median of 7 batches, each sized to last about 40 ms. Microseconds per call.
double measure(const std::function<qsizetype()> &fn)
{
    // Finds a batch size before anything is recorded; these trial runs also warm caches and any
    // lazy set-up, and their times are discarded.
    qint64 n = 1;
    QElapsedTimer t;
    for (;;) {
        t.start();
        for (qint64 i = 0; i < n; ++i)
            g_sink = g_sink + fn();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (ms >= 40)
            break;
        // Aims at 50 ms so that the next try clears the 40 ms limit with some margin. If one call
        // takes 0.5 ms, the factor is 100 and the next batch lasts about 50 ms. The count at least
        // doubles each time, and the 0.01 floor avoids division by zero and caps the growth at
        // 5000 times.
        n = qint64(std::ceil(double(n) * std::max(2.0, 50.0 / std::max(ms, 0.01))));
    }
    std::vector<double> per;
    for (int b = 0; b < 7; ++b) {
        t.start();
        for (qint64 i = 0; i < n; ++i)
            g_sink = g_sink + fn();
        per.push_back(double(t.nsecsElapsed()) / 1e3 / double(n));
    }
    std::sort(per.begin(), per.end());
    // Index 3 is the middle of the seven sorted values, so a few batches disturbed by other
    // processes barely move the result.
    return per[3];
}

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "zumbelo-bench: %s\n", qPrintable(message));
    std::exit(1);
}

// Unwraps a result or ends the program with the error text, so a failed operation can't enter the
// figures as a fast one. It also runs inside the timed lambdas, where its check is part of the
// measured cost.
template <typename T>
T must(Result<T> r, const char *what)
{
    if (!r)
        die(QStringLiteral("%1: %2").arg(QLatin1String(what), r.errorText()));
    return std::move(r).value();
}

} // namespace

// Prepares one set of inputs, times the local operations on them, then hands the same inputs to a
// node script and compares its figures with the local ones. The local timings are finished before
// node starts, so the two sides don't compete for the processor.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool withEthers = !app.arguments().contains(QStringLiteral("--no-ethers"));

    const QString phrase = QStringLiteral("test test test test test test test test test test test junk");
    const QString keyText = QStringLiteral("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
    const QString userId = QStringLiteral("0123456789abzyxw9876");
    const QString contract = QStringLiteral("0x5fbdb2315678afecb367f032d93f642f64180aa3");
    const QString abiPath = QStringLiteral(ZUMBELO_ROOT "/assets/contract_abi.json");

    QFile abiFile(abiPath);
    if (!abiFile.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot open %1").arg(abiPath));
    const Abi abi = must(Abi::fromJson(abiFile.readAll()), "contract interface");
    const wallet::PrivateKey key = must(wallet::PrivateKey::fromHex(keyText), "key");

    const QByteArray signature65(65, '\x1b');
    const QByteArray hashPago = QByteArray::fromHex("7f3a9c0d5e2b4a6f8e1d3c5b7a9f0e2d4c6b8a0f1e3d5c7b9a1f3e5d7c9b0a2e");
    // These arguments and the JSON list below must hold the same values in the same order, or the
    // two sides would encode different calls. In the JSON, bytes travel as hex and integers as
    // decimal strings.
    const QList<AbiValue> entrarArgs{AbiValue::string(userId), AbiValue::bytes(signature65),
                                     AbiValue::fixedBytes(hashPago), AbiValue::number(2), AbiValue::number(7)};
    const QJsonArray entrarJson{userId, toHex(signature65), toHex(hashPago), QStringLiteral("2"), QStringLiteral("7")};

    const AbiEvent *winnerEvent = abi.event(u"GanadorDeclarado");
    if (!winnerEvent)
        die(QStringLiteral("GanadorDeclarado missing from the interface"));
    // Laid out as in a real log: the event's signature topic, then its three indexed arguments as
    // 32-byte words. The address is 20 bytes, so 12 zero bytes go in front. The one argument that
    // isn't indexed goes into logData.
    const QStringList topicTexts{toHex(winnerEvent->topic), toHex(toWord(2)), toHex(toWord(7)),
                                 toHex(QByteArray(12, '\0') + key.addressBytes())};
    const QString logData = toHex(toWord(4));

    // Wallet creation: phrase -> seed (PBKDF2) -> m/44'/60'/0'/0/0 -> address.
    const double ourWallet = measure([&] { return must(wallet::deriveAccount(phrase), "wallet").publicAddress.size(); });

    // The floor: 2048 rounds of HMAC-SHA-512 by OpenSSL alone (the BIP-39 seed).
    const QByteArray phraseUtf8 = phrase.toUtf8();
    // BIP-39 salts with "mnemonic" plus the passphrase; with no passphrase that is just these 8
    // bytes. The 64-byte output is a single SHA-512 block, so the 2048 iterations run only once.
    const double floorPbkdf2 = measure([&] {
        unsigned char seed[64];
        PKCS5_PBKDF2_HMAC(phraseUtf8.constData(), int(phraseUtf8.size()),
                          reinterpret_cast<const unsigned char *>("mnemonic"), 8, 2048, EVP_sha512(), 64, seed);
        return qsizetype(seed[0]);
    });

    // The key goes in as text here, whereas the transaction below uses the key object parsed once
    // outside the timing.
    const double ourUserId = measure([&] { return must(wallet::signUserId(userId, keyText), "signature").size(); });

    // Times the whole path from function lookup and address parsing through ABI encoding to the
    // signature, not the signing alone.
    const double ourTx = measure([&] {
        const AbiFunction *f = abi.function(u"entrarCanasta");
        LegacyTransaction tx;
        tx.nonce = 7;
        tx.gasPrice = 1000000000;
        tx.gasLimit = 450000;
        tx.to = must(parseAddress(contract), "address");
        tx.data = must(encodeCall(*f, entrarArgs), "encode");
        return must(signLegacyTransaction(tx, 56, key), "sign").size();
    });

    const double ourEncode = measure([&] {
        const AbiFunction *f = abi.function(u"entrarCanasta");
        return toHex(must(encodeCall(*f, entrarArgs), "encode")).size();
    });

    // Starts from hex text, the form in which a node's JSON-RPC delivers logs, so hex parsing
    // counts as part of decoding. The event pointer can be used unchecked because the lookup above
    // has already succeeded.
    const double ourDecode = measure([&] {
        const AbiEvent *e = abi.event(u"GanadorDeclarado");
        QList<QByteArray> topics;
        for (const QString &t : topicTexts)
            topics.append(must(fromHex(t), "topic"));
        return must(decodeLog(*e, topics, must(fromHex(logData), "data")), "decode").size();
    });

    QJsonObject theirs;
    if (withEthers) {
        QProcess node;
        // Lets the script's error messages reach the terminal while its standard output stays
        // captured for the JSON parse below.
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.setWorkingDirectory(QStringLiteral(ZUMBELO_ROOT));
        node.start(QStringLiteral("node"),
                   {QStringLiteral(ZUMBELO_ROOT "/bench/ethers_bench.mjs"), abiPath, phrase, keyText, userId, contract,
                    QString::fromUtf8(QJsonDocument(entrarJson).toJson(QJsonDocument::Compact)),
                    QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(topicTexts)).toJson(QJsonDocument::Compact)),
                    logData});
        // Also false when node could not be started, so a missing node ends here as well as a run
        // longer than five minutes.
        if (!node.waitForFinished(300000) || node.exitCode() != 0)
            die(QStringLiteral("the ethers side failed (node bench/ethers_bench.mjs)"));
        theirs = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    }

    struct Row {
        const char *name;
        const char *key;
        double ours;
        double goal;  // minimum ratio theirs/ours, 0 for none
    };
    // The second column must match the field names in the script's JSON; a name that isn't found
    // there reads as 0 and prints as a dash.
    const Row rows[] = {
        {"wallet from phrase to address", "wallet", ourWallet, 0},
        {"user-id signature", "userIdSignature", ourUserId, 10},
        {"legacy transaction (entrarCanasta)", "legacyTransaction", ourTx, 10},
        {"ABI encode entrarCanasta", "abiEncode", ourEncode, 10},
        {"decode GanadorDeclarado log", "logDecode", ourDecode, 10},
    };

    bool allMet = true;
    std::printf("%-36s %12s %12s %9s  %s\n", "work (per operation)", "ours us", "ethers us", "ratio", "goal");
    for (const Row &r : rows) {
        // With --no-ethers the object is empty, so each row takes the dash branch and leaves
        // allMet alone; the final verdict then rests on the PBKDF2 floor only.
        const double t = theirs.value(QLatin1String(r.key)).toDouble(0);
        if (t > 0) {
            const double ratio = t / r.ours;
            const bool met = r.goal == 0 || ratio >= r.goal;
            allMet = allMet && met;
            std::printf("%-36s %12.2f %12.2f %8.1fx  %s\n", r.name, r.ours, t, ratio,
                        r.goal == 0 ? "-" : (met ? ">= 10x: met" : ">= 10x: NOT MET"));
        } else {
            std::printf("%-36s %12.2f %12s %9s\n", r.name, r.ours, "-", "-");
        }
    }
    // Needs no ethers figures. A floor of 400 us and a wallet time of 560 us give 1.40x, which
    // meets the goal.
    const double floorRatio = ourWallet / floorPbkdf2;
    const bool walletMet = floorRatio <= 1.5;
    allMet = allMet && walletMet;
    std::printf("\nPBKDF2 floor (OpenSSL, 2048 rounds of HMAC-SHA-512): %.2f us\n", floorPbkdf2);
    std::printf("wallet creation / floor: %.2fx  (goal <= 1.5x: %s)\n", floorRatio, walletMet ? "met" : "NOT MET");
    std::printf("\n%s\n", allMet ? "all goals met" : "some goals not met");
    // A missed goal still exits with 0, so a calling script has to read the verdict line; status 1
    // comes from die.
    return 0;
}

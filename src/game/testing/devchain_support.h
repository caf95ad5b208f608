#pragma once
// Test support for the tests on the sandbox chain: the devchain descriptor, plain anvil calls for set-up,
// the HTTPS front's own methods (faults, counts), the test session's keyring, a manual clock
// pumped while the real network answers, and real payments and entries made as the wallet.

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/lifetime.h"
#include "game/chain_session.h"
#include "game/hash_ledger.h"
#include "game/payment_run.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "store/keyring.h"
#include "wallet/keys.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

namespace zumbelo::testsupport {

using namespace std::chrono_literals;

inline QJsonObject devchain()
{
    QFile f(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no devchain descriptor");
    return QJsonDocument::fromJson(f.readAll()).object();
}

inline QString rpcUrl() { return devchain().value(QStringLiteral("rpcUrl")).toString(); }
// The devchain's first block (sandbox/lib/chain.mjs GENESIS_BLOCK): deep like BNB Smart Chain's
// numbers. A log search from block 0 would walk 70 million empty numbers (2 s on anvil).
inline constexpr quint64 kDevchainGenesisBlock = 70'000'000;
// The devchain's chain id as its descriptor names it (the sandbox's own, never 56): what every
// test signs for on it.
inline quint64 devchainChainId()
{
    const qint64 id = devchain().value(QStringLiteral("chainId")).toInteger();
    if (id <= 0)
        qFatal("the devchain descriptor names no chain id");
    return quint64(id);
}
inline QString contractAddress() { return devchain().value(QStringLiteral("contractAddress")).toString(); }

inline QByteArray abiJson()
{
    QFile f(QStringLiteral(":/assets/contract_abi.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no ABI");
    return f.readAll();
}

// One JSON-RPC call through the front with a client of its own; fails the program on error.
inline QJsonValue call(const QString &method, const QJsonArray &params = {})
{
    rpc::ClientOptions o;
    o.extraCaCertificates = QSslCertificate::fromPath(devchain().value(QStringLiteral("caCertificate")).toString());
    o.extraCaCertificatesOnly = true;
    rpc::RpcClient client(QUrl(rpcUrl()), o);
    std::optional<Result<QJsonValue>> out;
    client.request(method, params, [&](Result<QJsonValue> r) { out = std::move(r); });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000))
        qFatal("%s timed out", qPrintable(method));
    if (!*out)
        qFatal("%s failed: %s", qPrintable(method), qPrintable(out->errorText()));
    return out->value();
}

// Plain anvil (loopback HTTP), for set-up the app must not see.
inline QJsonValue anvil(const QString &method, const QJsonArray &params)
{
    static QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(devchain().value(QStringLiteral("anvilUrl")).toString()));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        qFatal("anvil %s timed out", qPrintable(method));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    if (answer.contains(QStringLiteral("error")))
        qFatal("anvil %s failed", qPrintable(method));
    return answer.value(QStringLiteral("result"));
}

inline void fund(const QString &address, const chain::u256 &wei)
{
    anvil(QStringLiteral("anvil_setBalance"), {address, chain::toQuantity(wei)});
}

inline void fault(const QJsonObject &spec)
{
    if (call(QStringLiteral("sandbox_fault"), {spec}) != QJsonValue(true))
        qFatal("sandbox_fault refused");
}
inline void clearFaults() { call(QStringLiteral("sandbox_clearFaults")); }

inline QJsonObject rpcErrorFault(const QString &method, int code, const QString &message)
{
    return {{QStringLiteral("method"), method}, {QStringLiteral("kind"), QStringLiteral("rpcError")},
            {QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}
inline QJsonObject kindFault(const QString &method, const QString &kind)
{
    return {{QStringLiteral("method"), method}, {QStringLiteral("kind"), kind}};
}

inline std::optional<QString> kread(const store::Keyring &k, const QString &key)
{
    std::optional<store::Keyring::Reply> out;
    k.read(key, [&](const store::Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        qFatal("keyring read timed out");
    if (out->status == store::Keyring::Status::NotFound)
        return std::nullopt;
    if (!out->ok())
        qFatal("keyring read failed: %s", qPrintable(out->detail));
    return out->value;
}

inline void kwrite(const store::Keyring &k, const QString &key, const QString &value)
{
    std::optional<store::Keyring::Reply> out;
    k.write(key, value, [&](const store::Keyring::Reply &r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000) || !out->ok())
        qFatal("keyring write failed");
}

inline QString uniqueService(const char *what)
{
    static int n = 0;
    return QStringLiteral("zumbelo-%1-%2-%3").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid()).arg(++n);
}

// Lets the real network answer while time on `clock` moves forward.
inline bool pump(ManualClock &clock, const std::function<bool()> &done, int realLimitMs = 90000, Millis step = 250ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > realLimitMs)
            return false;
        QTest::qWait(10);
        clock.advance(step);
    }
    return true;
}

inline const chain::u256 kOneBnb = chain::u256(1'000'000'000'000'000'000ULL);

// The contract's price of nest `nido`, in wei (read through the front).
inline chain::u256 nestPrice(int nido)
{
    rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr);
    const auto data = contract.encode(QStringLiteral("precioNido"), {chain::AbiValue::number(nido)});
    const QJsonValue r = call(QStringLiteral("eth_call"),
                              {QJsonObject{{QStringLiteral("to"), contractAddress()},
                                           {QStringLiteral("data"), chain::toHex(*data)}},
                               QStringLiteral("latest")});
    return chain::fromBigEndian(*chain::fromHex(r.toString()));
}

// Pays nest `nido` as `w` (funded first) and returns the payment hash.
inline QString pay(const wallet::WalletData &w, const store::Keyring &keyring, int nido)
{
    ManualClock clock;
    Lifetime life;
    game::PaymentSetup s;
    auto *client = game::makeChainClient(rpcUrl(), &clock, 10s, nullptr);
    s.client = client;
    s.abiJson = abiJson();
    s.contractAddress = contractAddress();
    s.publicAddress = w.publicAddress;
    s.keyring = keyring;
    s.ledger = std::make_shared<game::HashLedger>(keyring);
    s.confirmedPrice = nestPrice(nido);
    s.chainId = devchainChainId();
    s.clock = &clock;
    s.alive = life.token();
    auto *run = new game::PaymentRun(std::move(s));
    std::optional<game::PaymentOutcome> out;
    // Named, so that its captures outlive the coroutine.
    auto body = [&]() -> QCoro::Task<> { out = co_await run->run(nido); };
    auto task = body();
    if (!pump(clock, [&] { return out.has_value(); }, 90000))
        qFatal("payment did not end");
    delete run;
    client->close();
    client->deleteLater();
    if (out->kind != game::PaymentOutcome::Kind::Paid)
        qFatal("payment failed: %s", qPrintable(out->error));
    return out->hash;
}

// Enters basket `canasta` with `hash` as `w` would, outside the screen: whether the entry was
// mined with success, and its block (0 when no receipt came within 20 s).
struct EntryReceipt {
    bool ok = false;
    quint64 block = 0;
};
inline EntryReceipt sendEntry(const wallet::WalletData &w, const QString &hash, int nido, int canasta,
                              quint64 gasLimit = 600000)
{
    rpc::RpcClient *client = game::makeChainClient(rpcUrl(), nullptr, 10s, nullptr);
    rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), client);
    const auto data = contract.encode(QStringLiteral("entrarCanasta"),
                                      {chain::AbiValue::string(w.userId),
                                       chain::AbiValue::bytes(*chain::fromHex(w.userIdSignature)),
                                       chain::AbiValue::fixedBytes(*chain::fromHex(hash)),
                                       chain::AbiValue::number(nido), chain::AbiValue::number(canasta)});
    chain::LegacyTransaction tx;
    tx.gasPrice = 1000000000;
    tx.gasLimit = gasLimit;
    tx.to = *chain::parseAddress(contract.address());
    tx.data = *data;
    std::optional<Result<QString>> sent;
    client->sendTransaction(tx, *wallet::PrivateKey::fromHex(w.privateKey), devchainChainId(), [&](Result<QString> r) { sent = r; });
    if (!QTest::qWaitFor([&] { return sent.has_value(); }, 20000) || !*sent)
        qFatal("entry not sent");
    EntryReceipt out;
    bool mined = false;
    QElapsedTimer t;
    t.start();
    while (!mined && t.elapsed() < 20000) {
        std::optional<Result<std::optional<rpc::Receipt>>> r;
        client->getTransactionReceipt(**sent, [&](auto x) { r = x; });
        if (!QTest::qWaitFor([&] { return r.has_value(); }, 20000))
            qFatal("receipt query timed out");
        if (*r && **r) {
            mined = true;
            out.ok = (**r)->status.value_or(false);
            out.block = (**r)->blockNumber.value_or(0);
        } else {
            QTest::qWait(200);
        }
    }
    client->close();
    delete client;
    return out;
}

// True when the entry was mined with success.
inline bool enterDirectly(const wallet::WalletData &w, const QString &hash, int nido, int canasta)
{
    return sendEntry(w, hash, nido, canasta).ok;
}

// A view of the game contract, through the front.
inline QList<chain::AbiValue> view(const QString &function, const QList<chain::AbiValue> &args)
{
    rpc::RpcClient *client = game::makeChainClient(rpcUrl(), nullptr, 10s, nullptr);
    rpc::Contract contract(*chain::Abi::fromJson(abiJson()), contractAddress(), client);
    std::optional<Result<QList<chain::AbiValue>>> out;
    contract.callView(function, args, [&](auto r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 20000) || !*out)
        qFatal("%s failed", qPrintable(function));
    client->close();
    delete client;
    return **out;
}

// A player of the test's own in basket `canasta` of nest `nido`: a fresh wallet, funded with
// 1 BNB and its key in the test session's keyring, pays the nest (game::PaymentRun) and enters
// the basket with a signed entrarCanasta; `numero` and `bloque` are what the baskets screen
// hands on to the incubator. Fails the program when any step does.
struct PaidEntry {
    wallet::WalletData w = *wallet::createWalletData();
    int nido = 0;
    int canasta = 0;
    int numero = 0;
    quint64 bloque = 0;
    store::Keyring keyring;   // holds the wallet's key, for the player's later payments

    PaidEntry(int n, int c)
        : nido(n),
          canasta(c),
          keyring(QStringLiteral("zumbelo-entry-%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(n).arg(c))
    {
        kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
        anvil(QStringLiteral("anvil_setBalance"), {w.publicAddress, chain::toQuantity(kOneBnb)});
        const QString hash = pay(w, keyring, nido);
        const EntryReceipt entry = sendEntry(w, hash, nido, canasta, 900000);
        if (!entry.ok)
            qFatal("entrarCanasta failed or reverted");
        bloque = entry.block;
        const auto number = view(QStringLiteral("numeroDeJugador"),
                                 {chain::AbiValue::address(*chain::parseAddress(w.publicAddress)),
                                  chain::AbiValue::number(nido), chain::AbiValue::number(canasta)});
        if (number.isEmpty())
            qFatal("numeroDeJugador failed");
        numero = int(number.first().toNumber());
        if (bloque == 0 || numero == 0)
            qFatal("no entry");
    }
};

// `node sandbox/devchain.mjs <command> --dir DIR --nido N --canasta C <extra>`; its JSON line.
inline QJsonObject drive(const QString &command, int nido, int canasta, const QStringList &extra = {})
{
    QProcess p;
    p.setWorkingDirectory(QStringLiteral(ZUMBELO_ROOT));
    p.start(QStringLiteral("node"), QStringList{QStringLiteral("sandbox/devchain.mjs"), command, QStringLiteral("--dir"),
                                                QFileInfo(qEnvironmentVariable("ZUMBELO_DEVCHAIN")).absolutePath(),
                                                QStringLiteral("--nido"), QString::number(nido), QStringLiteral("--canasta"),
                                                QString::number(canasta)}
                                        + extra);
    if (!p.waitForFinished(240000) || p.exitCode() != 0)
        qFatal("devchain %s failed: %s", qPrintable(command), p.readAllStandardError().constData());
    return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
}

// Fresh players enter basket `canasta` until it holds `until` (a finished basket counts as empty).
inline void fill(int nido, int canasta, int until)
{
    drive(QStringLiteral("fill"), nido, canasta, {QStringLiteral("--until"), QString::number(until)});
}

// Delivers the basket's waiting draw with `winner` as the winning number; `refuse` makes the
// winner's wallet refuse the prize, so the others are refunded.
inline QJsonObject draw(int nido, int canasta, int winner, bool refuse = false)
{
    QStringList extra{QStringLiteral("--winner"), QString::number(winner)};
    if (refuse)
        extra << QStringLiteral("--refuse");
    return drive(QStringLiteral("draw"), nido, canasta, extra);
}

// A basket of nest `nido` that an entry can join now: below ten players, or finished.
inline int freeBasket(int nido)
{
    for (int c = 1; c <= 10; ++c) {
        const auto st = view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(c)});
        if (st[0].toNumber() < 10 || st[1].toBool())
            return c;
    }
    qFatal("no free basket in nest %d", nido);
}

// A basket of nest `nido` whose next entry starts a new round (so the round's clock starts
// there, whatever earlier programs left on the shared chain or how far they moved its time): an
// empty or finished one; when every basket holds players, one of them is filled and drawn first.
inline int freshBasket(int nido)
{
    int partial = 0;
    for (int c = 1; c <= 10; ++c) {
        const auto st = view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(c)});
        if (st[0].toNumber() == 0 || st[1].toBool())
            return c;
        if (!partial && st[0].toNumber() < 10)
            partial = c;
    }
    if (!partial)
        qFatal("no basket of nest %d can start a new round", nido);
    fill(nido, partial, 10);
    draw(nido, partial, 1);
    return partial;
}

// Where the last JugadorEntro of `player` in basket `canasta` of nest `nido` sits: its block and
// its log index in that block (read from plain anvil). Fails the program when there is none.
struct LogPosition {
    quint64 block = 0;
    quint64 index = 0;
};
inline LogPosition entryLog(const QString &player, int nido, int canasta)
{
    rpc::Contract c(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr);
    const QString pad = QStringLiteral("0x") + QString(24, QLatin1Char('0'));
    const QJsonObject filter{{QStringLiteral("address"), contractAddress()},
                             {QStringLiteral("fromBlock"), chain::toQuantity(chain::u256(kDevchainGenesisBlock))},
                             {QStringLiteral("toBlock"), QStringLiteral("latest")},
                             {QStringLiteral("topics"),
                              QJsonArray{*c.eventTopic(QStringLiteral("JugadorEntro")), chain::toHex(chain::toWord(nido)),
                                         chain::toHex(chain::toWord(canasta)), pad + player.mid(2).toLower()}}};
    const QJsonArray logs = anvil(QStringLiteral("eth_getLogs"), {filter}).toArray();
    if (logs.isEmpty())
        qFatal("no JugadorEntro of %s", qPrintable(player));
    const QJsonObject last = logs.last().toObject();
    bool okBlock = false, okIndex = false;
    const LogPosition at{last.value(QStringLiteral("blockNumber")).toString().mid(2).toULongLong(&okBlock, 16),
                         last.value(QStringLiteral("logIndex")).toString().mid(2).toULongLong(&okIndex, 16)};
    if (!okBlock || !okIndex)
        qFatal("unreadable JugadorEntro position");
    return at;
}

} // namespace zumbelo::testsupport

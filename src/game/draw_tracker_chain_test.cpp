// The incubator's draw tracking against the sandbox chain behind its HTTPS front: a wallet of
// the test's own pays and enters a basket that fresh players fill, the coordinator delivers the
// draw, and the tracker (its real RPC chain, on a manual clock pumped while the network answers)
// finds the winner by the live subscription, or by the backup search when the front acts like a
// public endpoint; the refusing-winner draw gives the refund message; a basket drawn, cleared
// and drawn again gives the entry's own round's winner.
#include "game/draw_tracker.h"

#include "game/testing/devchain_support.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/transaction.h"
#include "core/config.h"
#include "game/chain_session.h"
#include "game/hash_ledger.h"
#include "game/payment_run.h"
#include "rpc/contract.h"
#include "store/keyring.h"
#include "wallet/keys.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using chain::u256;
using game::DrawTracker;

namespace {

// The front's own methods (faults, like-public mode).
QJsonValue front(const QString &method, const QJsonArray &params = {}) { return call(method, params); }

// The test's own player, paid and entered as the baskets screen hands it on.
using Entry = PaidEntry;

struct Screen {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<DrawTracker> t;
    qint64 registeredAt = -1;   // clock time when the winner was first registered

    explicit Screen(const Entry &e, qint64 bloqueEntrada = -1, qint64 indiceLogEntrada = -1)
    {
        DrawTracker::Options o;
        o.clock = &clock;
        o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
        o.rpcTimeout = 20s;
        t = std::make_unique<DrawTracker>(o);
        t->setRpcUrl(rpcUrl());
        t->setContractAddress(contractAddress());
        t->setContractAbi(QString::fromUtf8(abiJson()));
        t->setNido(e.nido);
        t->setCanasta(e.canasta);
        t->setNumeroJugador(e.numero);
        t->setBloqueEntrada(bloqueEntrada >= 0 ? bloqueEntrada : qint64(e.bloque));
        t->setIndiceLogEntrada(indiceLogEntrada);
        t->setWalletAddress(e.w.publicAddress);
        QObject::connect(t.get(), &DrawTracker::ganadorChanged, t.get(), [this] {
            if (registeredAt < 0)
                registeredAt = clock.nowMs();
        });
    }
    // Started; the first count read and the subscription attempt done.
    void open()
    {
        t->start();
        if (!pump(clock, [&] { return t->sorteoIniciado() || t->pollingActivo(); }))
            qFatal("no first count");
        pump(clock, [] { return false; }, 1000, 10ms);   // the filter is installed (or refused)
    }
};

// A log as the node writes it, for answers crafted through the front.
QJsonObject logJson(const QString &topic0, int nido, int canasta, const QString &address, const u256 &value,
                    quint64 block, int logIndex = 0)
{
    const QString pad = QStringLiteral("0x") + QString(24, QLatin1Char('0'));
    return {{QStringLiteral("address"), contractAddress()},
            {QStringLiteral("topics"), QJsonArray{topic0, chain::toHex(chain::toWord(nido)), chain::toHex(chain::toWord(canasta)),
                                                  pad + address.mid(2)}},
            {QStringLiteral("data"), chain::toHex(chain::toWord(value))},
            {QStringLiteral("blockNumber"), chain::toQuantity(block)},
            {QStringLiteral("logIndex"), chain::toQuantity(u256(logIndex))},
            {QStringLiteral("transactionHash"), QStringLiteral("0x") + QString(64, QLatin1Char('a'))}};
}

QString eventTopic(const QString &event)
{
    rpc::Contract c(*chain::Abi::fromJson(abiJson()), contractAddress(), nullptr);
    return *c.eventTopic(event);
}

void faultLogs(const QJsonArray &logs, int times)
{
    const QJsonObject spec{{QStringLiteral("method"), QStringLiteral("eth_getLogs")},
                           {QStringLiteral("kind"), QStringLiteral("result")},
                           {QStringLiteral("value"), logs},
                           {QStringLiteral("times"), times}};
    if (front(QStringLiteral("sandbox_fault"), {spec}) != QJsonValue(true))
        qFatal("sandbox_fault refused");
}

const u256 kCentesimo = u256(10'000'000'000'000'000ULL);

} // namespace

class DrawTrackerChainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { front(QStringLiteral("sandbox_clearFaults")); }
    void cleanup() { front(QStringLiteral("sandbox_clearFaults")); }

    void liveWinnerAfterAnEarlierDrawAndAnotherBasket();
    void backupSearchOnAPublicLikeEndpoint();
    void refusingWinnerRefundsThePlayer();
    void drawnClearedAndDrawnAgain();
};

void DrawTrackerChainTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    AppConfig::setCurrent(*cfg);
}

// Nest 2, basket 8: a finished draw of the same basket before the entry, then the player enters
// with two others still to come, a draw of basket 9 of the same nest, and the basket's own draw.
void DrawTrackerChainTest::liveWinnerAfterAnEarlierDrawAndAnotherBasket()
{
    fill(2, 8, 10);
    const QJsonObject earlier = draw(2, 8, 1);
    fill(2, 8, 7);
    Entry me(2, 8);
    QCOMPARE(me.numero, 8);
    QVERIFY(me.bloque > quint64(earlier.value(QStringLiteral("blockNumber")).toInteger()));
    Screen s(me);
    s.open();
    QVERIFY(s.t->pollingActivo());
    QCOMPARE(s.t->participantes(), 8);
    QCOMPARE(s.t->suscripciones(), 1);

    // Two more players; the next poll sees the basket full.
    fill(2, 8, 10);
    QVERIFY(pump(s.clock, [&] { return s.t->sorteoIniciado(); }));
    QCOMPARE(s.t->participantes(), 10);
    QVERIFY(s.t->faseEnviandoHuevos());
    QVERIFY(!s.t->pollingActivo());
    const qint64 full = s.clock.nowMs();

    // Another basket of the same nest is drawn first: its winner is not ours.
    fill(2, 9, 10);
    draw(2, 9, 5);
    const qint64 drawn = s.clock.nowMs();
    QVERIFY(pump(s.clock, [&] { return s.clock.nowMs() >= drawn + 6000; }, 90000, 100ms));   // three filter polls
    QVERIFY(!s.t->ganadorEncontrado());

    const QJsonObject mine = draw(2, 8, 3);
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QVERIFY2(s.registeredAt - full < 30000, "found by the live subscription, before any backup search");
    QCOMPARE(s.t->numeroGanador(), 3);
    QCOMPARE(s.t->direccionGanador(), mine.value(QStringLiteral("winner")).toString());
    QVERIFY(!s.t->mostrandoGanador());
    // The prize was paid: no message; the winner shows at the end of the phases, then the exit.
    QSignalSpy salir(s.t.get(), &DrawTracker::salirAlNido);
    QVERIFY(pump(s.clock, [&] { return s.t->mostrandoGanador(); }));
    QVERIFY(s.clock.nowMs() - full >= 119000);
    QCOMPARE(s.t->segundosSalida(), 10);
    QCOMPARE(s.t->casoMensajePagos(), 0);
    QVERIFY(pump(s.clock, [&] { return !salir.isEmpty(); }));
    QVERIFY(!s.t->isOpen());
}

// Nest 2, basket 10, with the front acting like a public endpoint: no log filters, eth_getLogs
// over at most 1000 blocks, and the range from the entry grown past 1000 blocks. The first backup search gets crafted logs (a number of 0 in this
// basket, a log of another basket) and misses; a real draw of nest 3, basket 10 (same basket
// number, other nest) and a draw of this basket before the entry are ignored; a later search
// finds the winner.
void DrawTrackerChainTest::backupSearchOnAPublicLikeEndpoint()
{
    fill(2, 10, 10);
    draw(2, 10, 2);
    fill(2, 10, 9);
    Entry me(2, 10);
    QCOMPARE(me.numero, 10);
    QCOMPARE(front(QStringLiteral("sandbox_likePublic"), {true}), QJsonValue(true));
    Screen s(me);
    s.open();
    QVERIFY(s.t->faseEnviandoHuevos());   // the tenth player
    QCOMPARE(s.t->suscripciones(), 0);    // the filter was refused
    const qint64 full = s.clock.nowMs();

    const QString topic = eventTopic(QStringLiteral("GanadorDeclarado"));
    faultLogs(QJsonArray{logJson(topic, 2, 9, me.w.publicAddress, 4, me.bloque),
                         logJson(topic, 2, 10, me.w.publicAddress, 0, me.bloque)},
              1);
    fill(3, 10, 10);
    draw(3, 10, 6);
    // 1200 blocks more: from the entry's block to the head is now wider than the front serves
    // in one eth_getLogs, so the real searches read it in windows.
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x4b0")});
    // First search (30 s after the basket was seen full): the crafted answer, a miss.
    QVERIFY(pump(s.clock, [&] { return s.t->timerRespaldoActivo() || s.t->ganadorEncontrado(); }));
    QVERIFY(!s.t->ganadorEncontrado());
    QVERIFY(s.clock.nowMs() - full >= 29000);
    // Second search, on the real logs from the entry's block: nest 3's draw only, a miss.
    const qint64 first = s.clock.nowMs();
    QVERIFY(pump(s.clock, [&] {
        return (s.clock.nowMs() > first + 30000 && s.t->timerRespaldoActivo()) || s.t->ganadorEncontrado();
    }));
    QVERIFY(!s.t->ganadorEncontrado());

    const QJsonObject mine = draw(2, 10, 4);
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QVERIFY(s.registeredAt - full >= 60000);
    QCOMPARE(s.t->numeroGanador(), 4);
    QCOMPARE(s.t->direccionGanador(), mine.value(QStringLiteral("winner")).toString());
    QVERIFY(pump(s.clock, [&] { return s.t->mostrandoGanador(); }));
    QCOMPARE(s.t->casoMensajePagos(), 0);
    QCOMPARE(s.t->segundosSalida(), 10);
}

// Nest 1 (0.01 BNB), basket 8: a player of the basket wins and refuses the prize, so the others
// are refunded. Then a second screen over the same entry, whose payout logs are crafted with two
// refunds for the player in the winner's block: they add up.
void DrawTrackerChainTest::refusingWinnerRefundsThePlayer()
{
    fill(1, 8, 9);
    Entry me(1, 8);
    QCOMPARE(me.numero, 10);
    Screen s(me);
    s.open();
    QVERIFY(s.t->faseEnviandoHuevos());
    const QJsonObject mine = draw(1, 8, 2, true);
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QCOMPARE(s.t->numeroGanador(), 2);
    QVERIFY(pump(s.clock, [&] { return s.t->casoMensajePagos() != 0; }));
    QCOMPARE(s.t->casoMensajePagos(), 4);
    QCOMPARE(s.t->reembolsoRecibidoTexto(), chain::toDecimal(kCentesimo));
    QVERIFY(s.t->pagoFallidoGanador());
    QVERIFY(!s.t->pagoFallidoMio());
    QCOMPARE(s.t->tituloMensajePagos(), QStringLiteral("💸 Recibiste un reembolso"));
    QVERIFY(s.t->textoMensajePagos().contains(QStringLiteral("te reembolsó 0.01 BNB por tu entrada.")));
    QCOMPARE(s.t->segundosSalida(), 30);
    QVERIFY(pump(s.clock, [&] { return s.t->limpiando(); }));
    QCOMPARE(s.t->segundosSalida(), 30);
    s.t->close();

    // The same entry again: found by the backup search (its log is older than any new filter).
    // The three eth_getLogs of that screen (the search, PagoFallido, Reembolsado) get the same
    // crafted answer, every event at once as from an endpoint that ignores the topics asked for:
    // as a winner log only the bot's qualifies, as refunds the player's two.
    const quint64 block = quint64(mine.value(QStringLiteral("blockNumber")).toInteger());
    const QString winner = mine.value(QStringLiteral("winner")).toString();
    const QString refund = eventTopic(QStringLiteral("Reembolsado"));
    faultLogs(QJsonArray{logJson(eventTopic(QStringLiteral("GanadorDeclarado")), 1, 8, winner, 2, block, 0),
                         logJson(refund, 1, 8, me.w.publicAddress, kCentesimo, block, 1),
                         logJson(refund, 1, 8, me.w.publicAddress, kCentesimo * 2, block, 2)},
              3);
    Screen again(me);
    again.open();
    QVERIFY(again.t->sorteoIniciado());
    QVERIFY(pump(again.clock, [&] { return again.t->casoMensajePagos() != 0; }));
    QCOMPARE(again.t->numeroGanador(), 2);
    QCOMPARE(again.t->casoMensajePagos(), 4);
    QCOMPARE(again.t->reembolsoRecibidoTexto(), chain::toDecimal(kCentesimo * 3));
    QVERIFY(again.t->textoMensajePagos().contains(QStringLiteral("te reembolsó 0.03 BNB por tu entrada.")));
}

// Nest 3, basket 2: the player is the tenth, the basket is drawn; a fresh player's entry clears
// it, the player enters again (a player of the finished draw may only after the clearing),
// fresh players fill it and it is drawn again, its winner refusing the prize, so the
// player is refunded in that second round. Only then does a screen open on the player's first
// entry (its block and its JugadorEntro's log index). The basket reads full (the second
// round's), the live filter sees nothing new, and the backup search and the payout query read
// both draws: the first round's winner is shown, without the second round's refund.
void DrawTrackerChainTest::drawnClearedAndDrawnAgain()
{
    fill(3, 2, 9);
    Entry me(3, 2);
    QCOMPARE(me.numero, 10);
    const LogPosition entry = entryLog(me.w.publicAddress, 3, 2);
    QCOMPARE(entry.block, me.bloque);
    const QJsonObject first = draw(3, 2, 7);

    fill(3, 2, 1);
    QVERIFY(enterDirectly(me.w, pay(me.w, me.keyring, 3), 3, 2));
    QCOMPARE(entryLog(me.w.publicAddress, 3, 2).block > entry.block, true);
    fill(3, 2, 10);
    const QJsonObject second = draw(3, 2, 5, true);
    QVERIFY(first.value(QStringLiteral("winner")) != second.value(QStringLiteral("winner")));

    Screen s(me, qint64(entry.block), qint64(entry.index));
    s.open();
    QVERIFY(s.t->faseEnviandoHuevos());
    QCOMPARE(s.t->participantes(), 10);
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QCOMPARE(s.t->numeroGanador(), 7);
    QCOMPARE(s.t->direccionGanador(), first.value(QStringLiteral("winner")).toString());
    QVERIFY(pump(s.clock, [&] { return s.t->mostrandoGanador(); }));
    QVERIFY(!s.t->pagoFallidoGanador());
    QVERIFY(!s.t->reembolsoRecibido().has_value());
    QCOMPARE(s.t->casoMensajePagos(), 0);
    QCOMPARE(s.t->segundosSalida(), 10);
}

QTEST_GUILESS_MAIN(DrawTrackerChainTest)
#include "draw_tracker_chain_test.moc"

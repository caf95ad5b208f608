// The incubator's draw tracking against the sandbox chain behind its HTTPS front, with its real
// RPC chain on a manual clock pumped while the network answers: a wallet of the test's own pays
// and enters a basket that fresh players fill, the coordinator delivers the draw, and the tracker
// follows the round's record (resultadoRonda) to the winner and the payout message. One screen
// runs behind a front that refuses eth_getLogs and log filters (-32601) and finds its round from
// the wallet's entries; the refusing-winner draw gives the refund message; a basket drawn,
// cleared and drawn again gives the entry's own round's winner.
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

// The test's own player, paid and entered as the baskets screen hands it on.
using Entry = PaidEntry;

struct Screen {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<DrawTracker> t;
    qint64 registeredAt = -1;   // clock time when the winner was first registered

    // `ronda` -1: not given (read from the wallet's entries).
    Screen(const Entry &e, qint64 ronda)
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
        t->setBloqueEntrada(qint64(e.bloque));
        t->setRonda(ronda);
        t->setWalletAddress(e.w.publicAddress);
        QObject::connect(t.get(), &DrawTracker::ganadorChanged, t.get(), [this] {
            if (registeredAt < 0)
                registeredAt = clock.nowMs();
        });
    }
    // Started; the first read done.
    void open()
    {
        t->start();
        if (!pump(clock, [&] { return t->sorteoIniciado() || (t->pollingActivo() && t->rondaSeguida() >= 0); }))
            qFatal("no first read");
    }
};

// The basket's current round.
qint64 rondaActual(int nido, int canasta)
{
    const auto st = view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(nido), chain::AbiValue::number(canasta)});
    return st[2].toNumber().convert_to<qint64>();
}

qint64 requests(const QString &method)
{
    return call(QStringLiteral("sandbox_stats")).toObject().value(method).toInteger();
}

const u256 kCentesimo = u256(10'000'000'000'000'000ULL);

} // namespace

class DrawTrackerChainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearFaults(); }
    void cleanup() { clearFaults(); }

    void withoutLogsFromFillingToTheWinner();
    void refusingWinnerRefundsThePlayer();
    void drawnClearedAndDrawnAgain();
};

void DrawTrackerChainTest::initTestCase()
{
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY2(cfg.ok(), qPrintable(cfg.ok() ? QString() : cfg.errorText()));
    AppConfig::setCurrent(*cfg);
}

// Nest 2, basket 8, behind a front that refuses every log method as BNB Chain's own endpoints
// do: a finished draw of the same basket before the entry, the player enters with two others
// still to come (the round not handed over: read from the wallet's entries), a draw of basket 9
// of the same nest, and the basket's own draw.
void DrawTrackerChainTest::withoutLogsFromFillingToTheWinner()
{
    fill(2, 8, 10);
    draw(2, 8, 1);
    fill(2, 8, 7);
    Entry me(2, 8);
    QCOMPARE(me.numero, 8);
    for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges"})
        fault(rpcErrorFault(QLatin1String(m), -32601, QStringLiteral("Method not found")));
    call(QStringLiteral("sandbox_resetStats"));
    Screen s(me, -1);
    s.open();
    QCOMPARE(s.t->rondaSeguida(), rondaActual(2, 8));
    QVERIFY(s.t->pollingActivo());
    QCOMPARE(s.t->participantes(), 8);

    // Two more players; the next poll (30 s) sees the basket full.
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
    QVERIFY(pump(s.clock, [&] { return s.clock.nowMs() >= drawn + 11000; }, 90000, 100ms));   // two reads
    QVERIFY(!s.t->ganadorEncontrado());

    const QJsonObject mine = draw(2, 8, 3);
    const qint64 drawnMine = s.clock.nowMs();
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QVERIFY2(s.registeredAt - drawnMine <= 6000, "the next read of the result finds it");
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
    // Nothing asked for logs: eth_call alone.
    for (const char *m : {"eth_getLogs", "eth_newFilter", "eth_getFilterChanges"})
        QCOMPARE(requests(QLatin1String(m)), 0);
    QVERIFY(requests(QStringLiteral("eth_call")) > 0);
}

// Nest 1 (0.01 BNB), basket 8: a player of the basket wins and refuses the prize, so the others
// are refunded: the refund message with the nest's price.
void DrawTrackerChainTest::refusingWinnerRefundsThePlayer()
{
    fill(1, 8, 9);
    Entry me(1, 8);
    QCOMPARE(me.numero, 10);
    Screen s(me, rondaActual(1, 8));
    s.open();
    QVERIFY(s.t->faseEnviandoHuevos());
    draw(1, 8, 2, true);
    QVERIFY(pump(s.clock, [&] { return s.t->ganadorEncontrado(); }));
    QCOMPARE(s.t->numeroGanador(), 2);
    QVERIFY(pump(s.clock, [&] { return s.t->casoMensajePagos() == 4; }));
    QCOMPARE(s.t->reembolsoRecibidoTexto(), chain::toDecimal(kCentesimo));
    QVERIFY(s.t->pagoFallidoGanador());
    QVERIFY(!s.t->pagoFallidoMio());
    QCOMPARE(s.t->tituloMensajePagos(), QStringLiteral("💸 Recibiste un reembolso"));
    QVERIFY(s.t->textoMensajePagos().contains(QStringLiteral("te reembolsó 0.01 BNB por tu entrada.")));
    QCOMPARE(s.t->segundosSalida(), 30);
    QVERIFY(pump(s.clock, [&] { return s.t->limpiando(); }));
    QCOMPARE(s.t->segundosSalida(), 30);
}

// Nest 3, basket 2: the player is the tenth, the basket is drawn; a fresh player's entry clears
// it, the player enters again, fresh players fill it and it is drawn again, its winner refusing
// the prize. Only then does a screen open on the player's first entry (found by its block among
// the wallet's entries): the first round's winner, without the second round's refund.
void DrawTrackerChainTest::drawnClearedAndDrawnAgain()
{
    fill(3, 2, 9);
    Entry me(3, 2);
    QCOMPARE(me.numero, 10);
    const qint64 firstRound = rondaActual(3, 2);
    const QJsonObject first = draw(3, 2, 7);

    fill(3, 2, 1);
    QVERIFY(enterDirectly(me.w, pay(me.w, me.keyring, 3), 3, 2));
    QCOMPARE(rondaActual(3, 2), firstRound + 1);
    fill(3, 2, 10);
    const QJsonObject second = draw(3, 2, 5, true);
    QVERIFY(first.value(QStringLiteral("winner")) != second.value(QStringLiteral("winner")));

    Screen s(me, -1);   // bloqueEntrada: the first entry's
    s.open();
    QCOMPARE(s.t->rondaSeguida(), firstRound);
    QVERIFY(s.t->faseEnviandoHuevos());
    QCOMPARE(s.t->participantes(), 10);
    QVERIFY(s.t->ganadorEncontrado());   // decided already: at the first read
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

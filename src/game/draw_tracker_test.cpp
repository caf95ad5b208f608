// The incubator's phase machine on a manual clock against a scripted chain: the round found,
// the record read while the round fills and while it is drawn, the two phases, the winner, the
// payout message from the round's codes, a voided round, the exit and the teardown.
#include "game/draw_tracker.h"

#include "game/draw_chain_fake.h"
#include "store/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace std::chrono_literals;
using chain::u256;
using game::DrawTracker;
using game::records::EntradaRegistro;
using game::records::EstadoRonda;
using game::records::ResultadoRonda;
using game::testing::FakeDrawChain;
using game::testing::llenando;
using game::testing::sorteando;

using Destinos = std::array<int, 10>;
Q_DECLARE_METATYPE(Destinos)
Q_DECLARE_METATYPE(QList<EntradaRegistro>)

namespace {

const QString kYo = QStringLiteral("0x1111111111111111111111111111111111111111");
const QString kOtro = QStringLiteral("0x2222222222222222222222222222222222222222");
constexpr int kNido = 2;
constexpr int kCanasta = 7;
constexpr int kMiNumero = 4;
constexpr quint64 kRonda = 5;
constexpr qint64 kEntrada = 500;
const u256 kCentesimo = u256(10'000'000'000'000'000ULL);   // 10^16 wei
const QString kContrato = QStringLiteral("0x5FbDB2315678afecb367f032d93F642f64180aa3");

ResultadoRonda sorteada(const QString &ganador, int numero, Destinos destinos = {})
{
    if (destinos == Destinos{})
        destinos[size_t(numero - 1)] = 1;   // the prize paid
    return game::testing::ronda(EstadoRonda::Sorteada, 10, ganador, numero, destinos);
}
EntradaRegistro entrada(int nido, int canasta, quint64 ronda, int numero, quint64 bloque)
{
    return EntradaRegistro{nido, canasta, ronda, numero, bloque, QStringLiteral("0x") + QString(64, QLatin1Char('1'))};
}

ResultadoRonda anulada() { return game::testing::ronda(EstadoRonda::Anulada, 10, {}, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}); }

// A clock whose timers are a manual clock's, and whose readings a test can move apart from them:
// the wall-clock time set back or forward, monotonic time gone by while no timer ran (an event
// loop held up, a machine that slept).
class SkewedClock final : public Clock {
public:
    ManualClock timers;
    qint64 wallOffset = 0;
    qint64 heldUp = 0;
    std::shared_ptr<Timer> singleShot(Millis delay, QObject *context, std::function<void()> fn) override
    {
        return timers.singleShot(delay, context, std::move(fn));
    }
    std::shared_ptr<Timer> periodic(Millis period, QObject *context, std::function<void()> fn) override
    {
        return timers.periodic(period, context, std::move(fn));
    }
    qint64 nowMs() const override { return timers.nowMs() + wallOffset; }
    qint64 monotonicMs() const override { return timers.monotonicMs() + heldUp; }
};

Error fallo(const char *text = "JSON-RPC error -32005: limit exceeded") { return makeError(QString::fromLatin1(text)); }

struct Rig {
    QTemporaryDir dir;
    ManualClock clock;
    QPointer<FakeDrawChain> chain = new FakeDrawChain;
    std::unique_ptr<DrawTracker> t;

    explicit Rig(qint64 ronda = qint64(kRonda))
    {
        DrawTracker::Options o;
        o.clock = &clock;
        o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
        o.chain = [c = chain](const DrawTracker &) { return c.data(); };
        t = std::make_unique<DrawTracker>(o);
        t->setRpcUrl(QStringLiteral("https://rpc.invalid"));
        t->setContractAddress(kContrato);
        t->setNido(kNido);
        t->setCanasta(kCanasta);
        t->setNumeroJugador(kMiNumero);
        t->setBloqueEntrada(kEntrada);
        t->setRonda(ronda);
        t->setWalletAddress(kYo);
    }
    void start(std::initializer_list<Result<ResultadoRonda>> reads)
    {
        for (const auto &c : reads)
            chain->rondaScript.push_back(c);
        t->start();
    }
    void seconds(int n)
    {
        for (int i = 0; i < n; ++i)
            clock.advance(1s);
    }
    // Full at the first read, then n seconds with every read of the result still drawing.
    void fullThen(int n)
    {
        chain->rondaSiempre = sorteando();
        start({llenando(10)});
        seconds(n);
    }
    // The next read of the result gives `r` (it waits for the read armed every 5 s).
    void nextRead(const ResultadoRonda &r)
    {
        chain->rondaSiempre.reset();
        const int before = int(chain->rondaSeen.size());
        for (int i = 0; i < 5 && int(chain->rondaSeen.size()) == before; ++i)
            clock.advance(1s);
        QVERIFY(chain->answerRonda(r));
        chain->rondaSiempre = r;
    }
};

} // namespace

class DrawTrackerTest : public QObject {
    Q_OBJECT
private slots:
    void firstRead_data();
    void firstRead();
    void roundFromTheEntries_data();
    void roundFromTheEntries();
    void pollingCountdownAndReads();
    void pollReadsDoNotWaitForEachOther();
    void phasesCountDownWithoutShowingZero();
    void deadlinesOnTheMonotonicClock();
    void winnerDuringPhaseOneWaitsForTheEnd();
    void resultReadsNeverOverlapAndNeverStop();
    void payoutCases_data();
    void payoutCases();
    void voidedRound_data();
    void voidedRound();
    void exitCountdown_data();
    void exitCountdown();
    void backDialog();
    void lateCompletionsAfterTeardown();
    void noticePreference();
    void timeText();
};

// The first read: full at 10 players or once drawing (phase 1 at once, polling never starts,
// the result read every 5 s), otherwise polling every 30 s; a failed read is asked once more
// after 2 s and then left to the polling. A voided round goes to the exit at once.
void DrawTrackerTest::firstRead_data()
{
    QTest::addColumn<QList<Result<ResultadoRonda>>>("answers");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("readsAt2s");
    QTest::addColumn<int>("countdownAt2s");
    QTest::addColumn<int>("readsIn95s");
    using L = QList<Result<ResultadoRonda>>;
    QTest::newRow("tenth player") << L{llenando(10)} << 10 << true << 1 << 0 << 19;
    QTest::newRow("drawing") << L{sorteando()} << 10 << true << 1 << 0 << 19;
    QTest::newRow("nine") << L{llenando(9)} << 9 << false << 1 << 28 << 3;
    QTest::newRow("none yet") << L{llenando(0)} << 0 << false << 1 << 28 << 3;
    QTest::newRow("fails once, then full") << L{fallo(), llenando(10)} << 10 << true << 2 << 0 << 19;
    QTest::newRow("fails twice: polling at 0") << L{fallo(), fallo()} << 0 << false << 2 << 30 << 3;
}

void DrawTrackerTest::firstRead()
{
    QFETCH(QList<Result<ResultadoRonda>>, answers);
    QFETCH(int, shown);
    QFETCH(bool, full);
    QFETCH(int, readsAt2s);
    QFETCH(int, countdownAt2s);
    QFETCH(int, readsIn95s);
    Rig r;
    for (const auto &a : answers)
        r.chain->rondaScript.push_back(a);
    r.chain->rondaSiempre = full ? sorteando() : llenando(shown);
    r.t->start();
    QCOMPARE(r.t->miNumero(), kMiNumero);
    r.clock.advance(2s);
    QCOMPARE(r.chain->rondaSeen.size(), readsAt2s);
    QCOMPARE(r.chain->rondaSeen.first().ronda, kRonda);
    QCOMPARE(r.chain->rondaSeen.first().nido, kNido);
    QCOMPARE(r.chain->rondaSeen.first().canasta, kCanasta);
    QVERIFY(r.chain->entradasSeen.isEmpty());   // the round was given
    QCOMPARE(r.t->participantes(), shown);
    QCOMPARE(r.t->sorteoIniciado(), full);
    QCOMPARE(r.t->faseEnviandoHuevos(), full);
    QCOMPARE(r.t->pollingActivo(), !full);
    QCOMPARE(r.t->timerPollingActivo(), !full);
    QCOMPARE(r.t->timerResultadoActivo(), full);
    QCOMPARE(r.t->segundosProximaActualizacion(), countdownAt2s);
    // Filling: a read per 30 s; full: a read per 5 s until decided.
    r.seconds(95);
    QCOMPARE(r.chain->rondaSeen.size(), readsAt2s + readsIn95s);
}

// The round not given: the wallet's newest entry into this basket (at the entry's block when
// known), read from the end of its entries; an entry not found yet is looked for again at the
// next poll.
void DrawTrackerTest::roundFromTheEntries_data()
{
    QTest::addColumn<QList<EntradaRegistro>>("entradas");
    QTest::addColumn<qint64>("bloque");
    QTest::addColumn<int>("numero");       // the number handed over (0: unknown)
    QTest::addColumn<qint64>("ronda");     // -1: not found
    QTest::addColumn<int>("miNumero");
    QTest::addColumn<int>("entradasCalls");
    const auto e = entrada;
    QList<EntradaRegistro> sixty;
    for (int i = 0; i < 60; ++i)
        sixty << e(1, 1, quint64(i), 1, quint64(100 + i));
    QTest::newRow("the newest of this basket")
        << QList<EntradaRegistro>{e(kNido, kCanasta, 3, 9, 400), e(kNido, 1, 8, 2, 450), e(kNido, kCanasta, 6, 4, 500),
                                  e(3, kCanasta, 7, 5, 510)}
        << qint64(0) << kMiNumero << qint64(6) << kMiNumero << 2;
    QTest::newRow("the one at the entry's block")
        << QList<EntradaRegistro>{e(kNido, kCanasta, 3, 9, 400), e(kNido, kCanasta, 6, 4, 500)} << qint64(400) << 0
        << qint64(3) << 9 << 2;
    QTest::newRow("a page back") << QList<EntradaRegistro>{e(kNido, kCanasta, 2, 7, 90)} + sixty << qint64(90) << 0
                                 << qint64(2) << 7 << 3;
    QTest::newRow("none of this basket: looked for again")
        << sixty << qint64(0) << kMiNumero << qint64(-1) << kMiNumero << 3;
    QTest::newRow("no entries yet") << QList<EntradaRegistro>{} << qint64(0) << kMiNumero << qint64(-1) << kMiNumero << 1;
}

void DrawTrackerTest::roundFromTheEntries()
{
    QFETCH(QList<EntradaRegistro>, entradas);
    QFETCH(qint64, bloque);
    QFETCH(int, numero);
    QFETCH(qint64, ronda);
    QFETCH(int, miNumero);
    QFETCH(int, entradasCalls);
    Rig r(-1);
    r.t->setBloqueEntrada(bloque);
    r.t->setNumeroJugador(numero);
    r.chain->entradas = entradas;
    r.chain->rondaSiempre = llenando(3);
    r.t->start();
    QCOMPARE(r.chain->entradasSeen.size(), entradasCalls);
    QCOMPARE(r.chain->entradasSeen.first().maximo, quint64(0));   // the total first
    for (const auto &c : r.chain->entradasSeen)
        QCOMPARE(c.wallet, kYo);
    QCOMPARE(r.t->rondaSeguida(), ronda);
    QCOMPARE(r.t->miNumero(), miNumero);
    QVERIFY(r.t->pollingActivo());
    if (ronda < 0) {
        QVERIFY(r.chain->rondaSeen.isEmpty());   // nothing to read without the round
        // The next poll looks again, and finds it once it is there.
        r.chain->entradas->append(entrada(kNido, kCanasta, 12, 3, 700));
        r.seconds(30);
        QCOMPARE(r.t->rondaSeguida(), qint64(12));
        QCOMPARE(r.chain->rondaSeen.size(), 1);
        QCOMPARE(r.chain->rondaSeen.first().ronda, quint64(12));
        QCOMPARE(r.t->participantes(), 3);
    } else {
        QCOMPARE(r.chain->rondaSeen.size(), 1);
        QCOMPARE(qint64(r.chain->rondaSeen.first().ronda), ronda);
        QCOMPARE(r.t->participantes(), 3);
        // Found once: later polls read only the round.
        r.seconds(30);
        QCOMPARE(r.chain->entradasSeen.size(), entradasCalls);
        QCOMPARE(r.chain->rondaSeen.size(), 2);
    }
}

void DrawTrackerTest::pollingCountdownAndReads()
{
    Rig r;
    r.start({llenando(3)});
    QCOMPARE(r.t->segundosProximaActualizacion(), 30);
    QList<int> shown;
    connect(r.t.get(), &DrawTracker::segundosProximaActualizacionChanged, r.t.get(),
            [&] { shown << r.t->segundosProximaActualizacion(); });
    r.seconds(30);
    // 29 down to 1, then the poll's read shows 30 again and the count starts over from there.
    QCOMPARE(shown.mid(0, 29), (QList<int>{29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    QCOMPARE(r.t->segundosProximaActualizacion(), 30);
    r.seconds(1);
    QCOMPARE(r.t->segundosProximaActualizacion(), 29);
    QCOMPARE(r.chain->rondaSeen.size(), 2);
    QVERIFY(r.chain->answerRonda(llenando(5)));
    QCOMPARE(r.t->participantes(), 5);
    QVERIFY(r.t->pollingActivo());
    // A failed poll changes nothing and is not asked again; the next tick reads.
    r.seconds(29);
    QVERIFY(r.chain->answerRonda(fallo()));
    r.seconds(5);
    QCOMPARE(r.chain->rondaSeen.size(), 3);
    QCOMPARE(r.t->participantes(), 5);
    QVERIFY(r.t->pollingActivo());
    r.seconds(25);
    QCOMPARE(r.chain->rondaSeen.size(), 4);
    // Full at a poll: polling stops, the countdown shows 0, phase 1 starts.
    QVERIFY(r.chain->answerRonda(llenando(10)));
    QVERIFY(r.t->faseEnviandoHuevos());
    QVERIFY(!r.t->pollingActivo());
    QVERIFY(!r.t->timerPollingActivo() && !r.t->timerContadorVisualActivo());
    QCOMPARE(r.t->segundosProximaActualizacion(), 0);
    QCOMPARE(r.t->tiempoTexto(), QStringLiteral("01:00"));
    QVERIFY(r.t->timerResultadoActivo());
}

void DrawTrackerTest::pollReadsDoNotWaitForEachOther()
{
    Rig r;
    r.start({llenando(3)});
    r.seconds(60);
    QCOMPARE(r.chain->rondaWaiting.size(), size_t(2));   // two reads under way at once
    QVERIFY(r.chain->answerRonda(sorteando()));
    QVERIFY(r.t->sorteoIniciado());
    r.seconds(4);
    QVERIFY(r.chain->answerRonda(llenando(9)));   // a late read of the filling round changes nothing
    QCOMPARE(r.t->participantes(), 10);
    QVERIFY(r.t->faseEnviandoHuevos());
    QCOMPARE(r.t->tiempoRestante(), 56);
    QVERIFY(!r.t->pollingActivo());
}

void DrawTrackerTest::phasesCountDownWithoutShowingZero()
{
    Rig r;
    r.chain->rondaSiempre = sorteando();
    r.start({llenando(10)});
    QCOMPARE(r.t->tiempoTexto(), QStringLiteral("01:00"));
    // What a phase display would draw at each change.
    QStringList drawn;
    connect(r.t.get(), &DrawTracker::tiempoRestanteChanged, r.t.get(), [&] {
        if (r.t->faseEnviandoHuevos() || r.t->faseAbriendoHuevo())
            drawn << QStringLiteral("%1 %2").arg(r.t->faseEnviandoHuevos() ? 1 : 2).arg(r.t->tiempoTexto());
    });
    QStringList expected;
    for (int phase = 1; phase <= 2; ++phase) {
        if (phase == 2)
            expected << QStringLiteral("2 01:00");
        for (int s = 59; s >= 1; --s)
            expected << QStringLiteral("%1 %2").arg(phase).arg(DrawTracker::formatDurationHMS(s));
    }
    r.seconds(59);
    QVERIFY(r.t->faseEnviandoHuevos());
    r.seconds(1);
    QVERIFY(r.t->faseAbriendoHuevo());
    QVERIFY(!r.t->faseEnviandoHuevos());
    r.seconds(59);
    QVERIFY(!r.t->temporizadoresFinalizados());
    r.seconds(1);
    QVERIFY(r.t->temporizadoresFinalizados());
    QVERIFY(!r.t->faseAbriendoHuevo());
    QCOMPARE(r.t->tiempoRestante(), 0);
    QVERIFY(!r.t->timerFaseActivo());
    QCOMPARE(drawn, expected);
}

// The phases and the exit countdown end at deadlines on the monotonic reading: setting the
// wall clock changes nothing, and time lost while no tick ran is not added to a phase.
void DrawTrackerTest::deadlinesOnTheMonotonicClock()
{
    QTemporaryDir dir;
    SkewedClock clock;
    auto *chain = new FakeDrawChain;
    chain->rondaScript.push_back(llenando(10));
    chain->rondaSiempre = sorteando();
    DrawTracker::Options o;
    o.clock = &clock;
    o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
    o.chain = [chain](const DrawTracker &) { return chain; };
    DrawTracker t(o);
    t.setContractAddress(kContrato);
    t.setNido(kNido);
    t.setCanasta(kCanasta);
    t.setRonda(kRonda);
    t.start();
    QVERIFY(t.faseEnviandoHuevos());
    clock.timers.advance(10s);
    QCOMPARE(t.tiempoRestante(), 50);
    clock.wallOffset = -3'600'000;   // the system's time set back an hour
    clock.timers.advance(1s);
    QCOMPARE(t.tiempoRestante(), 49);
    clock.wallOffset = 7'200'000;
    clock.timers.advance(1s);
    QCOMPARE(t.tiempoRestante(), 48);
    clock.heldUp = 20'000;           // 20 s gone with no tick: the next tick shows it
    clock.timers.advance(1s);
    QCOMPARE(t.tiempoRestante(), 27);
    clock.timers.advance(27s);
    QVERIFY(t.faseAbriendoHuevo());
    QCOMPARE(t.tiempoRestante(), 60);
    clock.heldUp += 70'000;          // held up past the whole phase: it ends at the next tick
    clock.timers.advance(1s);
    QVERIFY(t.temporizadoresFinalizados());
    // The winner at the next read, then the exit countdown: 10 s, with 4 s lost on the way.
    chain->rondaSiempre = sorteada(kOtro, 5);
    for (int i = 0; i < 5 && !t.limpiando(); ++i)
        clock.timers.advance(1s);
    QVERIFY(t.limpiando());
    QSignalSpy salir(&t, &DrawTracker::salirAlNido);
    clock.timers.advance(2s);
    QCOMPARE(t.segundosSalida(), 8);
    clock.heldUp += 4'000;
    clock.timers.advance(1s);
    QCOMPARE(t.segundosSalida(), 3);
    clock.timers.advance(2s);
    QCOMPARE(salir.size(), 0);
    clock.timers.advance(1s);
    QCOMPARE(salir.size(), 1);
}

void DrawTrackerTest::winnerDuringPhaseOneWaitsForTheEnd()
{
    Rig r;
    r.fullThen(8);
    QSignalSpy ganador(r.t.get(), &DrawTracker::ganadorChanged);
    r.nextRead(sorteada(QStringLiteral("0xabcdef0000000000000000000000000000000001"), 3));
    QCOMPARE(ganador.size(), 1);
    QVERIFY(r.t->ganadorEncontrado());
    QCOMPARE(r.t->numeroGanador(), 3);
    QCOMPARE(r.t->direccionGanador(), QStringLiteral("0xabcdef0000000000000000000000000000000001"));
    // Stored at once, not highlighted; the phases go on; no read is armed any more.
    QVERIFY(!r.t->mostrandoGanador());
    QVERIFY(r.t->faseEnviandoHuevos());
    QVERIFY(!r.t->timerResultadoActivo());
    QVERIFY(r.t->pagosConsultados());
    QCOMPARE(r.t->casoMensajePagos(), 0);
    const int reads = int(r.chain->rondaSeen.size());
    r.seconds(109);
    QVERIFY(r.t->faseAbriendoHuevo());
    QVERIFY(!r.t->mostrandoGanador());
    QCOMPARE(r.chain->rondaSeen.size(), reads);
    // The last tick of phase 2 shows the winner and starts the cleaning in the same step.
    r.seconds(1);
    QVERIFY(r.t->mostrandoGanador());
    QVERIFY(r.t->limpiando());
    QVERIFY(!r.t->faseAbriendoHuevo());
    QCOMPARE(r.t->segundosSalida(), 10);
    QCOMPARE(ganador.size(), 1);
}

// One read of the result at a time, the next armed 5 s after the last one ended (answered or
// failed), for as long as the round stays undecided: past both phases, without a limit.
void DrawTrackerTest::resultReadsNeverOverlapAndNeverStop()
{
    Rig r;
    r.start({llenando(10)});
    QCOMPARE(r.chain->rondaSeen.size(), 1);
    r.seconds(4);
    QCOMPARE(r.chain->rondaSeen.size(), 1);
    r.seconds(1);
    QCOMPARE(r.chain->rondaSeen.size(), 2);
    QCOMPARE(r.chain->rondaSeen.last().ronda, kRonda);
    // Unanswered for 40 s: no second read meanwhile.
    r.seconds(40);
    QCOMPARE(r.chain->rondaSeen.size(), 2);
    QVERIFY(!r.t->timerResultadoActivo());
    QVERIFY(r.chain->answerRonda(fallo("JSON-RPC error -32601: Method not found")));
    QVERIFY(r.t->timerResultadoActivo());
    r.seconds(4);
    QCOMPARE(r.chain->rondaSeen.size(), 2);
    r.seconds(1);
    QCOMPARE(r.chain->rondaSeen.size(), 3);
    QVERIFY(r.chain->answerRonda(sorteando()));
    // Past the phases and on for ten minutes: a read per 5 s, the waiting screen shown.
    r.chain->rondaSiempre = sorteando();
    r.seconds(75 + 600);
    QVERIFY(r.t->temporizadoresFinalizados());
    QVERIFY(!r.t->ganadorEncontrado());
    QCOMPARE(r.chain->rondaSeen.size(), 3 + 135);
    QVERIFY(r.t->timerResultadoActivo());
    // Drawn: shown at once (the phases are over), and no read after it.
    r.chain->rondaSiempre = sorteada(kOtro, 6);
    r.seconds(5);
    QVERIFY(r.t->mostrandoGanador());
    QVERIFY(r.t->limpiando());
    const int reads = int(r.chain->rondaSeen.size());
    r.seconds(8);
    QCOMPARE(r.chain->rondaSeen.size(), reads);
}

// The payout message from the round's codes: the player's own (number 4) and the winner's.
void DrawTrackerTest::payoutCases_data()
{
    QTest::addColumn<QString>("winner");
    QTest::addColumn<int>("number");
    QTest::addColumn<Destinos>("destinos");
    QTest::addColumn<bool>("priceReadable");
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("refund");   // wei, "" for none
    QTest::addColumn<int>("salida");       // the exit countdown before the cleaning
    const QString none;
    QTest::newRow("paid normally") << kOtro << 2 << Destinos{0, 1, 0, 0, 0, 0, 0, 0, 0, 0} << true << 0 << none << none
                                   << 10;
    QTest::newRow("I won and was paid") << kYo << 4 << Destinos{0, 0, 0, 1, 0, 0, 0, 0, 0, 0} << true << 0 << none
                                        << none << 10;
    QTest::newRow("my prize refused, others refunded")
        << kYo << 4 << Destinos{3, 3, 4, 2, 3, 3, 3, 3, 3, 3} << true << 1 << QStringLiteral("⚠️ No se pudo entregar tu premio")
        << none << 30;
    QTest::newRow("winner refused, my refund credited")
        << kOtro << 2 << Destinos{3, 2, 3, 4, 3, 3, 3, 3, 3, 3} << true << 3
        << QStringLiteral("⚠️ No se pudo entregar tu reembolso") << none << 30;
    QTest::newRow("winner refused, my refund paid")
        << kOtro << 2 << Destinos{3, 2, 3, 3, 3, 3, 3, 3, 3, 3} << true << 4 << QStringLiteral("💸 Recibiste un reembolso")
        << QStringLiteral("20000000000000000") << 30;
    QTest::newRow("winner refused, price unreadable")
        << kOtro << 2 << Destinos{3, 2, 3, 3, 3, 3, 3, 3, 3, 3} << false << 2
        << QStringLiteral("ℹ️ Pago al ganador no entregado") << none << 30;
    QTest::newRow("another's refund credited is not mine")
        << kOtro << 2 << Destinos{4, 2, 4, 3, 4, 4, 4, 4, 4, 4} << true << 4 << QStringLiteral("💸 Recibiste un reembolso")
        << QStringLiteral("20000000000000000") << 30;
}

void DrawTrackerTest::payoutCases()
{
    QFETCH(QString, winner);
    QFETCH(int, number);
    QFETCH(Destinos, destinos);
    QFETCH(bool, priceReadable);
    QFETCH(int, caso);
    QFETCH(QString, titulo);
    QFETCH(QString, refund);
    QFETCH(int, salida);
    Rig r;
    if (priceReadable)
        r.chain->precio = kCentesimo * 2;
    r.fullThen(5);
    QSignalSpy pagos(r.t.get(), &DrawTracker::pagosChanged);
    r.nextRead(sorteada(winner, number, destinos));
    QVERIFY(r.t->pagosConsultados());
    QCOMPARE(r.t->casoMensajePagos(), caso);
    QCOMPARE(r.t->tituloMensajePagos(), titulo);
    QCOMPARE(r.t->reembolsoRecibidoTexto(), refund);
    QCOMPARE(r.t->soyGanador(), winner == kYo);
    QCOMPARE(r.t->segundosSalida(), salida);
    QCOMPARE(r.t->textoMensajePagos().isEmpty(), caso == 0);
    // The price is read only for a refund paid, and asked twice when it fails.
    const bool refundPaid = destinos[kMiNumero - 1] == 3 && winner != kYo;
    QCOMPARE(r.chain->precioCalls, refundPaid ? 1 : 0);
    int waited = 0;
    if (refundPaid && !priceReadable) {
        r.seconds(waited = 2);
        QCOMPARE(r.chain->precioCalls, 2);
    }
    if (caso == 4)
        QVERIFY(r.t->textoMensajePagos().contains(QStringLiteral(" 0.02 BNB ")));
    // The cleaning keeps it: 30 s with a message, 10 without.
    r.seconds(110 - waited);
    QVERIFY(r.t->limpiando());
    QCOMPARE(r.t->segundosSalida(), salida);
    QCOMPARE(r.t->casoMensajePagos(), caso);
}

// A voided round, whenever it is read: the exit with its message, nothing read after it.
void DrawTrackerTest::voidedRound_data()
{
    QTest::addColumn<int>("readAfter");   // seconds after the basket was seen full; -1: the first read
    QTest::newRow("at the first read") << -1;
    QTest::newRow("while filling") << -2;
    QTest::newRow("during phase 1") << 20;
    QTest::newRow("after the phases, waiting") << 300;
}

void DrawTrackerTest::voidedRound()
{
    QFETCH(int, readAfter);
    Rig r;
    QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
    if (readAfter == -1) {
        r.start({anulada()});
    } else if (readAfter == -2) {
        r.start({llenando(4)});
        r.chain->rondaSiempre = anulada();
        r.seconds(30);
    } else {
        r.fullThen(readAfter - 5);
        r.nextRead(anulada());
    }
    QVERIFY(r.t->anulada());
    QVERIFY(r.t->limpiando());
    QVERIFY(!r.t->pollingActivo() && !r.t->faseEnviandoHuevos() && !r.t->faseAbriendoHuevo());
    QVERIFY(!r.t->ganadorEncontrado() && !r.t->mostrandoGanador());
    QCOMPARE(r.t->casoMensajePagos(), 5);
    QCOMPARE(r.t->tituloMensajePagos(), QStringLiteral("ℹ️ Sorteo anulado"));
    QVERIFY(r.t->textoMensajePagos().contains(QStringLiteral("acreditó tu entrada")));
    QCOMPARE(r.t->segundosSalida(), 30);
    const int reads = int(r.chain->rondaSeen.size());
    r.seconds(29);
    QCOMPARE(salir.size(), 0);
    r.seconds(1);
    QCOMPARE(salir.size(), 1);
    QCOMPARE(r.chain->rondaSeen.size(), reads);
}

void DrawTrackerTest::exitCountdown_data()
{
    QTest::addColumn<int>("drawnAfter");   // seconds after the basket was seen full
    QTest::addColumn<bool>("message");
    QTest::addColumn<int>("exitAfter");    // seconds from the end of the phases
    QTest::newRow("drawn during phase 2, no message") << 100 << false << 10;
    QTest::newRow("drawn during phase 2, message") << 100 << true << 30;
    QTest::newRow("drawn after the phases, no message") << 140 << false << 30;
    QTest::newRow("drawn after the phases, message") << 140 << true << 50;
}

void DrawTrackerTest::exitCountdown()
{
    QFETCH(int, drawnAfter);
    QFETCH(bool, message);
    QFETCH(int, exitAfter);
    Rig r;
    QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
    r.chain->rondaSiempre = sorteando();
    r.start({llenando(10)});
    const Destinos refused{3, 3, 3, 3, 2, 3, 3, 3, 3, 3};
    const ResultadoRonda drawn = message ? sorteada(kOtro, 5, refused) : sorteada(kOtro, 5);
    for (int s = 0; s < 120 + exitAfter; ++s) {
        if (s == drawnAfter - 5)
            r.chain->rondaSiempre = drawn;   // the next read, due within 5 s, gives it
        QCOMPARE(salir.size(), 0);
        r.seconds(1);
    }
    QCOMPARE(salir.size(), 1);
    QVERIFY(!r.t->isOpen());
    QVERIFY(!r.t->timerLimpiezaActivo());
    r.seconds(60);
    QCOMPARE(salir.size(), 1);
}

void DrawTrackerTest::backDialog()
{
    Rig r;
    QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
    r.fullThen(10);
    r.t->confirmarSalida(false);
    QCOMPARE(salir.size(), 0);
    r.seconds(1);
    QCOMPARE(r.t->tiempoRestante(), 49);
    r.t->confirmarSalida(true);
    QCOMPARE(salir.size(), 1);
    QVERIFY(!r.t->isOpen());
    QVERIFY(r.chain->closed);
    QCOMPARE(r.clock.pendingCount(), 0);
    r.t->confirmarSalida(true);
    QCOMPARE(salir.size(), 1);
}

void DrawTrackerTest::lateCompletionsAfterTeardown()
{
    {   // The first read in flight.
        Rig r;
        r.start({});
        r.t->close();
        QVERIFY(r.chain->closed);
        r.chain->closed = false;   // a chain that answers all the same
        QVERIFY(r.chain->answerRonda(llenando(10)));
        QCOMPARE(r.t->participantes(), 0);
        QVERIFY(!r.t->sorteoIniciado());
        QVERIFY(!r.t->pollingActivo());
        QCOMPARE(r.clock.pendingCount(), 0);
    }
    {   // The round's search in flight.
        Rig r(-1);
        r.t->start();
        QCOMPARE(r.chain->entradasWaiting.size(), size_t(1));
        r.t->close();
        r.chain->closed = false;
        QVERIFY(r.chain->answerEntradas(game::records::PaginaEntradas{1, {}}));
        QCOMPARE(r.chain->entradasSeen.size(), 1);
        QCOMPARE(r.clock.pendingCount(), 0);
    }
    {   // A result read in flight, then the chain object goes away.
        Rig r;
        r.start({llenando(10)});
        r.seconds(5);
        QCOMPARE(r.chain->rondaWaiting.size(), size_t(1));
        r.t->close();
        r.chain->closed = false;
        QVERIFY(r.chain->answerRonda(sorteada(kOtro, 4)));
        QVERIFY(!r.t->ganadorEncontrado());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(r.chain.isNull());
        r.seconds(300);
        QCOMPARE(r.t->tiempoRestante(), 55);
        QVERIFY(!r.t->temporizadoresFinalizados());
    }
    {   // During the price read and the cleaning.
        Rig r;
        QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
        r.fullThen(120);
        r.nextRead(sorteada(kOtro, 5, {3, 3, 3, 3, 2, 3, 3, 3, 3, 3}));
        QVERIFY(r.t->limpiando());
        r.seconds(3);
        r.t->close();
        r.seconds(60);
        QCOMPARE(r.t->segundosSalida(), 27);
        QCOMPARE(salir.size(), 0);
    }
    {   // Destroyed with a retry pause pending.
        Rig r;
        r.start({Result<ResultadoRonda>(fallo())});
        r.t.reset();
        r.clock.advance(5s);
        QCOMPARE(r.clock.pendingCount(), 0);
    }
}

void DrawTrackerTest::noticePreference()
{
    Rig first;
    first.start({llenando(3)});
    QVERIFY(first.t->mostrarMensaje());
    QVERIFY(!first.t->noVolverAMostrar());
    first.t->setNoVolverAMostrar(true);
    first.t->entendido();
    QVERIFY(!first.t->mostrarMensaje());
    QCOMPARE(store::Preferences(first.dir.filePath(QStringLiteral("prefs.conf"))).boolean(QStringLiteral("noMostrarMensajeBienvenida")),
             std::optional<bool>(true));
    // A later screen with the same preferences does not show it.
    DrawTracker::Options o;
    o.clock = &first.clock;
    o.preferencesFile = first.dir.filePath(QStringLiteral("prefs.conf"));
    auto *chain = new FakeDrawChain;
    chain->rondaScript.push_back(llenando(3));
    o.chain = [chain](const DrawTracker &) { return chain; };
    DrawTracker later(o);
    later.setRonda(kRonda);
    later.start();
    QVERIFY(!later.mostrarMensaje());
    QVERIFY(later.noVolverAMostrar());
    // "Entendido" without ticking stores false and closes it for this screen only.
    later.setNoVolverAMostrar(false);
    later.entendido();
    QVERIFY(!later.mostrarMensaje());
    QCOMPARE(store::Preferences(o.preferencesFile).boolean(QStringLiteral("noMostrarMensajeBienvenida")), std::optional<bool>(false));
}

void DrawTrackerTest::timeText()
{
    QCOMPARE(DrawTracker::formatDurationHMS(60), QStringLiteral("01:00"));
    QCOMPARE(DrawTracker::formatDurationHMS(59), QStringLiteral("00:59"));
    QCOMPARE(DrawTracker::formatDurationHMS(1), QStringLiteral("00:01"));
    QCOMPARE(DrawTracker::formatDurationHMS(3725), QStringLiteral("02:05"));   // hours are not written
}

QTEST_GUILESS_MAIN(DrawTrackerTest)
#include "draw_tracker_test.moc"

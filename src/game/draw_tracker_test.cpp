// The incubator's phase machine on a manual clock against a scripted chain: the count read and
// the polling, the two phases, the winner from either path and which log is the round's, the
// payout outcome, the exit and the teardown.
#include "game/draw_tracker.h"

#include "chain/hex.h"
#include "game/draw_chain_fake.h"
#include "store/preferences.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace std::chrono_literals;
using chain::u256;
using game::DrawTracker;
using game::testing::FakeDrawChain;

Q_DECLARE_METATYPE(QList<rpc::Log>)

namespace {

const QString kYo = QStringLiteral("0x1111111111111111111111111111111111111111");
const QString kOtro = QStringLiteral("0x2222222222222222222222222222222222222222");
const QString kTercero = QStringLiteral("0x3333333333333333333333333333333333333333");
const QString kGanador = QStringLiteral("GanadorDeclarado");
const QString kPagoFallido = QStringLiteral("PagoFallido");
const QString kReembolsado = QStringLiteral("Reembolsado");
constexpr int kNido = 2;
constexpr int kCanasta = 7;
constexpr qint64 kEntrada = 500;
const u256 kCentesimo = u256(10'000'000'000'000'000ULL);   // 10^16 wei
// The game contract as the screen is given it, and as nodes write it in logs.
const QString kContratoParametro = QStringLiteral("0x5FbDB2315678afecb367f032d93F642f64180aa3");
const QString kContrato = kContratoParametro.toLower();
const QString kOtroContrato = QStringLiteral("0x9999999999999999999999999999999999999999");
const QString kTx = QStringLiteral("0x") + QString(64, QLatin1Char('a'));      // the draw's transaction
const QString kOtraTx = QStringLiteral("0x") + QString(64, QLatin1Char('b'));  // another round's

QString word(const u256 &v) { return chain::toHex(chain::toWord(v)); }
QString addressTopic(const QString &address) { return QStringLiteral("0x") + QString(24, QLatin1Char('0')) + address.mid(2); }
QString signatureTopic(const QString &event)
{
    const QString signature = event + QStringLiteral("(uint256,uint256,address,uint256)");
    return QStringLiteral("0x") + QString::fromLatin1(QCryptographicHash::hash(signature.toLatin1(), QCryptographicHash::Keccak_256).toHex());
}

// A draw log of `event` (GanadorDeclarado, Reembolsado, PagoFallido share the form) as the
// contract emits it in the draw's transaction.
rpc::Log eventLog(const QString &event, const QString &address, const u256 &value, int nido = kNido,
                  int canasta = kCanasta, std::optional<quint64> block = 900, std::optional<quint64> index = std::nullopt)
{
    rpc::Log log;
    log.address = kContrato;
    log.topics = {signatureTopic(event), word(nido), word(canasta), addressTopic(address)};
    log.data = chain::toWord(value);
    log.blockNumber = block;
    log.logIndex = index;
    log.transactionHash = kTx;
    return log;
}
rpc::Log drawLog(const QString &address, const u256 &value, int nido = kNido, int canasta = kCanasta,
                 std::optional<quint64> block = 900, std::optional<quint64> index = std::nullopt)
{
    return eventLog(QStringLiteral("GanadorDeclarado"), address, value, nido, canasta, block, index);
}
rpc::Log fallido(const QString &address, const u256 &value)
{
    return eventLog(QStringLiteral("PagoFallido"), address, value);
}
rpc::Log reembolso(const QString &address, const u256 &value)
{
    return eventLog(QStringLiteral("Reembolsado"), address, value);
}
rpc::Log with(rpc::Log log, const std::function<void(rpc::Log &)> &change)
{
    change(log);
    return log;
}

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

    Rig()
    {
        DrawTracker::Options o;
        o.clock = &clock;
        o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
        o.chain = [c = chain](const DrawTracker &) { return c.data(); };
        t = std::make_unique<DrawTracker>(o);
        t->setRpcUrl(QStringLiteral("https://rpc.invalid"));
        t->setContractAddress(kContratoParametro);
        t->setNido(kNido);
        t->setCanasta(kCanasta);
        t->setNumeroJugador(4);
        t->setBloqueEntrada(kEntrada);
        t->setWalletAddress(kYo);
    }
    void start(std::initializer_list<Result<u256>> counts)
    {
        for (const auto &c : counts)
            chain->countScript.push_back(c);
        t->start();
    }
    void seconds(int n)
    {
        for (int i = 0; i < n; ++i)
            clock.advance(1s);
    }
    // The basket full at the first read, then n seconds.
    void fullThen(int n)
    {
        start({u256(10)});
        seconds(n);
    }
    // A live winner log, and the search it starts at once answered with that log.
    void winnerLive(const QString &address, int number, std::optional<quint64> block = 900)
    {
        const rpc::Log log = drawLog(address, number, kNido, kCanasta, block, 3);
        chain->deliver(kGanador, log);
        chain->answerLogsOf(kGanador, QList<rpc::Log>{log});
    }
    // Answers the waiting payout query: PagoFallido, then Reembolsado.
    void payout(const QList<rpc::Log> &fallidos, const QList<rpc::Log> &reembolsos)
    {
        QVERIFY(chain->logsCallsOf(kReembolsado) == 0);   // one after the other
        QVERIFY(chain->answerLogsOf(kPagoFallido, fallidos));
        QVERIFY(chain->answerLogsOf(kReembolsado, reembolsos));
    }
};

} // namespace

class DrawTrackerTest : public QObject {
    Q_OBJECT
private slots:
    void firstRead_data();
    void firstRead();
    void pollingCountdownAndReads();
    void pollReadsDoNotWaitForEachOther();
    void phasesCountDownWithoutShowingZero();
    void deadlinesOnTheMonotonicClock();
    void winnerDuringPhaseOneWaitsForTheEnd();
    void noWinnerWaitsWithoutLimitAndSearchesNeverOverlap();
    void winnerLogs_data();
    void winnerLogs();
    void liveCandidateAndItsSearch();
    void wideRangeReadInWindows();
    void narrowRangeFailureIsAMiss();
    void payoutCases_data();
    void payoutCases();
    void payoutRangeAndRetries();
    void exitCountdown_data();
    void exitCountdown();
    void backDialog();
    void lateCompletionsAfterTeardown();
    void noticePreference();
    void timeText();
};

// The first read: full at 10 or more (phase 1 at once, polling never starts), otherwise polling;
// failures retried once after 2 s and then ignored.
void DrawTrackerTest::firstRead_data()
{
    QTest::addColumn<QList<int>>("answers");   // -1: a failed read
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("readsAt2s");
    QTest::addColumn<int>("countdownAt2s");
    QTest::newRow("tenth player") << QList<int>{10} << 10 << true << 1 << 0;
    QTest::newRow("above ten") << QList<int>{11} << 11 << true << 1 << 0;
    QTest::newRow("nine") << QList<int>{9} << 9 << false << 1 << 28;
    QTest::newRow("fails once, then full") << QList<int>{-1, 10} << 10 << true << 2 << 0;
    QTest::newRow("fails twice: polling at 0") << QList<int>{-1, -1} << 0 << false << 2 << 30;
}

void DrawTrackerTest::firstRead()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, shown);
    QFETCH(bool, full);
    QFETCH(int, readsAt2s);
    QFETCH(int, countdownAt2s);
    Rig r;
    for (int a : answers)
        r.chain->countScript.push_back(a < 0 ? Result<u256>(fallo()) : Result<u256>(u256(a)));
    r.t->start();
    QCOMPARE(r.t->miNumero(), 4);
    r.clock.advance(2s);
    QCOMPARE(r.chain->countCalls, readsAt2s);
    QCOMPARE(r.t->participantes(), shown);
    QCOMPARE(r.t->sorteoIniciado(), full);
    QCOMPARE(r.t->faseEnviandoHuevos(), full);
    QCOMPARE(r.t->pollingActivo(), !full);
    QCOMPARE(r.t->timerPollingActivo(), !full);
    QCOMPARE(r.t->timerRespaldoInicialActivo(), full);
    QCOMPARE(r.t->segundosProximaActualizacion(), countdownAt2s);
    // The live subscription starts in every case, after the first read.
    QCOMPARE(r.t->suscripciones(), 1);
    QCOMPARE(r.chain->subs.first()->event, kGanador);
    // A full basket is never read again.
    r.seconds(95);
    QCOMPARE(r.chain->countCalls, full ? readsAt2s : readsAt2s + 3);
}

void DrawTrackerTest::pollingCountdownAndReads()
{
    Rig r;
    r.start({u256(3)});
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
    QCOMPARE(r.chain->countCalls, 2);
    QVERIFY(r.chain->answerCount(u256(5)));
    QCOMPARE(r.t->participantes(), 5);
    QVERIFY(r.t->pollingActivo());
    // A failed poll changes nothing; the next tick reads again.
    r.seconds(30);
    QVERIFY(r.chain->answerCount(fallo()));
    r.clock.advance(2s);
    QVERIFY(r.chain->answerCount(fallo()));
    QCOMPARE(r.t->participantes(), 5);
    QVERIFY(r.t->pollingActivo());
    r.seconds(28);
    QCOMPARE(r.chain->countCalls, 5);
    // Full at a poll: polling stops, the countdown shows 0, phase 1 starts.
    QVERIFY(r.chain->answerCount(u256(10)));
    QVERIFY(r.t->faseEnviandoHuevos());
    QVERIFY(!r.t->pollingActivo());
    QVERIFY(!r.t->timerPollingActivo() && !r.t->timerContadorVisualActivo());
    QCOMPARE(r.t->segundosProximaActualizacion(), 0);
    QCOMPARE(r.t->tiempoTexto(), QStringLiteral("01:00"));
}

void DrawTrackerTest::pollReadsDoNotWaitForEachOther()
{
    Rig r;
    r.start({u256(3)});
    r.seconds(60);
    QCOMPARE(r.chain->countsWaiting.size(), size_t(2));   // two reads under way at once
    QVERIFY(r.chain->answerCount(u256(10)));
    QVERIFY(r.t->sorteoIniciado());
    r.seconds(5);
    QVERIFY(r.chain->answerCount(u256(9)));   // a late read of the full basket changes nothing
    QCOMPARE(r.t->participantes(), 10);
    QVERIFY(r.t->faseEnviandoHuevos());
    QCOMPARE(r.t->tiempoRestante(), 55);
    QVERIFY(!r.t->pollingActivo());
}

void DrawTrackerTest::phasesCountDownWithoutShowingZero()
{
    Rig r;
    r.start({u256(10)});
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
    chain->countScript.push_back(u256(10));
    DrawTracker::Options o;
    o.clock = &clock;
    o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
    o.chain = [chain](const DrawTracker &) { return chain; };
    DrawTracker t(o);
    t.setContractAddress(kContratoParametro);
    t.setNido(kNido);
    t.setCanasta(kCanasta);
    t.setBloqueEntrada(kEntrada);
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
    // The winner, then the exit countdown: 10 s, with 4 s lost on the way.
    const rpc::Log won = drawLog(kOtro, 5);
    chain->deliver(kGanador, won);
    QVERIFY(chain->answerLogsOf(kGanador, QList<rpc::Log>{won}));
    QVERIFY(chain->answerLogsOf(kPagoFallido, QList<rpc::Log>{}));
    QVERIFY(chain->answerLogsOf(kReembolsado, QList<rpc::Log>{}));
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
    r.fullThen(10);
    QSignalSpy ganador(r.t.get(), &DrawTracker::ganadorChanged);
    r.chain->deliver(kGanador, drawLog(QStringLiteral("0xAbCdEf0000000000000000000000000000000001"), 3));
    // A candidate: a search from the entry starts at once in place of the armed one, and the
    // winner is registered when it finds nothing earlier.
    QCOMPARE(ganador.size(), 0);
    QCOMPARE(r.chain->logsCallsOf(kGanador), 1);
    QCOMPARE(r.chain->logsSeen.last().from, quint64(kEntrada));
    QVERIFY(!r.t->timerRespaldoInicialActivo());
    QVERIFY(r.chain->answerLogs(QList<rpc::Log>{}));
    QCOMPARE(ganador.size(), 1);
    QVERIFY(r.t->ganadorEncontrado());
    QCOMPARE(r.t->numeroGanador(), 3);
    QCOMPARE(r.t->direccionGanador(), QStringLiteral("0xabcdef0000000000000000000000000000000001"));
    // Stored at once, not highlighted; the phases go on; the backup search is disarmed.
    QVERIFY(!r.t->mostrandoGanador());
    QVERIFY(r.t->faseEnviandoHuevos());
    QVERIFY(!r.t->timerRespaldoInicialActivo());
    QVERIFY(r.t->pagosConsultados());
    r.payout({}, {});
    QCOMPARE(r.t->casoMensajePagos(), 0);
    r.seconds(109);
    QVERIFY(r.t->faseAbriendoHuevo());
    QVERIFY(!r.t->mostrandoGanador());
    QCOMPARE(r.chain->logsCallsOf(kGanador), 1);
    // The last tick of phase 2 shows the winner and starts the cleaning in the same step.
    r.seconds(1);
    QVERIFY(r.t->mostrandoGanador());
    QVERIFY(r.t->limpiando());
    QVERIFY(!r.t->faseAbriendoHuevo());
    QCOMPARE(r.t->segundosSalida(), 10);
    // Once cleaning, further logs are ignored.
    r.winnerLive(kOtro, 8);
    QCOMPARE(r.t->numeroGanador(), 3);
}

void DrawTrackerTest::noWinnerWaitsWithoutLimitAndSearchesNeverOverlap()
{
    Rig r;
    r.start({u256(10)});
    int searches = 0;
    // The first search comes 30 s after the basket was seen full, from the entry's block.
    r.seconds(29);
    QCOMPARE(r.chain->logsCallsOf(kGanador), 0);
    r.seconds(1);
    QCOMPARE(r.chain->logsCallsOf(kGanador), ++searches);
    QCOMPARE(r.chain->logsSeen.last().from, quint64(kEntrada));
    QVERIFY(!r.chain->logsSeen.last().to.has_value());
    // While it is under way no other one starts, however long it takes.
    r.seconds(150);
    QCOMPARE(r.chain->logsCallsOf(kGanador), searches);
    QVERIFY(r.t->temporizadoresFinalizados());
    QVERIFY(!r.t->limpiando());
    QVERIFY(r.chain->answerLogs(QList<rpc::Log>{drawLog(kOtro, 0)}));   // a number of 0 is not a result
    QVERIFY(r.t->timerRespaldoActivo());
    // Then one every 30 s after each miss, without limit; the screen keeps waiting.
    for (int i = 0; i < 20; ++i) {
        r.seconds(29);
        QCOMPARE(r.chain->logsCallsOf(kGanador), searches);
        r.seconds(1);
        QCOMPARE(r.chain->logsCallsOf(kGanador), ++searches);
        if (i % 2) {
            QVERIFY(r.chain->answerLogs(QList<rpc::Log>{}));
        } else {   // a failed request, over a range the endpoint would serve: a miss as well
            QVERIFY(r.chain->answerLogs(fallo()));
            QVERIFY(r.chain->answerHead(quint64(kEntrada + 100)));
        }
    }
    QVERIFY(!r.t->limpiando());
    QVERIFY(!r.t->mostrandoGanador());
    // The winner's arrival starts the cleaning at once.
    r.seconds(10);
    r.winnerLive(kOtro, 6);   // its confirming search comes at once
    QVERIFY(r.t->mostrandoGanador());
    QVERIFY(r.t->limpiando());
    QVERIFY(!r.t->timerRespaldoActivo() && !r.t->timerRespaldoInicialActivo());
    r.seconds(60);
    QCOMPARE(r.chain->logsCallsOf(kGanador), searches + 1);
}

// The same logs through the backup search and the live path (each live log a candidate, the
// search it starts finding nothing more): the round's winner is the first log of this basket
// after the entry's own log; logs that are not the contract's event, not mined or unreadable
// are skipped, so a later real log wins over them.
void DrawTrackerTest::winnerLogs_data()
{
    QTest::addColumn<QList<rpc::Log>>("logs");
    QTest::addColumn<qint64>("entryIndex");
    QTest::addColumn<int>("expected");   // 0: none
    rpc::Log fewTopics = drawLog(kOtro, 4);
    fewTopics.topics.removeLast();
    rpc::Log noData = drawLog(kOtro, 4);
    noData.data.clear();
    rpc::Log badAddress = drawLog(kOtro, 4);
    badAddress.topics[3] = QStringLiteral("0x1234");
    rpc::Log badTopic = drawLog(kOtro, 4);
    badTopic.topics[1] = QStringLiteral("0xzz");
    const rpc::Log later = drawLog(kTercero, 6, kNido, kCanasta, 950);
    const u256 huge = (u256(1) << 255) + 3;   // 3 if it were cut to its low bits
    const u256 above32 = (u256(1) << 32) + 5;
    QTest::newRow("first of two, not the newest") << QList<rpc::Log>{drawLog(kOtro, 3), later} << qint64(-1) << 3;
    QTest::newRow("first whatever the node's order") << QList<rpc::Log>{later, drawLog(kOtro, 3)} << qint64(-1) << 3;
    QTest::newRow("same block: the lower log index")
        << QList<rpc::Log>{drawLog(kTercero, 5, kNido, kCanasta, 900, 7), drawLog(kOtro, 3, kNido, kCanasta, 900, 2)}
        << qint64(-1) << 3;
    QTest::newRow("numbers 0, 11, 2^255+3 unreadable, the next one taken")
        << QList<rpc::Log>{drawLog(kOtro, 0, kNido, kCanasta, 900, 0), drawLog(kOtro, 11, kNido, kCanasta, 900, 1),
                           drawLog(kOtro, huge, kNido, kCanasta, 900, 2), later}
        << qint64(-1) << 6;
    QTest::newRow("only unreadable numbers")
        << QList<rpc::Log>{drawLog(kOtro, 0), drawLog(kOtro, 11), drawLog(kOtro, huge), drawLog(kOtro, above32)}
        << qint64(-1) << 0;
    QTest::newRow("another contract's log")
        << QList<rpc::Log>{with(drawLog(kOtro, 3), [](rpc::Log &l) { l.address = kOtroContrato; }), later} << qint64(-1) << 6;
    QTest::newRow("the contract's address in mixed case")
        << QList<rpc::Log>{with(drawLog(kOtro, 3), [](rpc::Log &l) { l.address = kContratoParametro; }), later}
        << qint64(-1) << 3;
    QTest::newRow("another event's signature")
        << QList<rpc::Log>{eventLog(QStringLiteral("PagoFallido"), kOtro, 3), eventLog(QStringLiteral("Reembolsado"), kOtro, 2),
                           later}
        << qint64(-1) << 6;
    QTest::newRow("a round before the entry")
        << QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, kEntrada - 1, 9), later} << qint64(-1) << 6;
    QTest::newRow("entry's block, entry's index unknown")
        << QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, kEntrada, 9), later} << qint64(-1) << 6;
    QTest::newRow("entry's block, before the entry's log")
        << QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, kEntrada, 4), later} << qint64(5) << 6;
    QTest::newRow("entry's block, no log index") << QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, kEntrada), later}
                                                 << qint64(5) << 6;
    QTest::newRow("entry's block, after the entry's log")
        << QList<rpc::Log>{later, drawLog(kOtro, 3, kNido, kCanasta, kEntrada, 6)} << qint64(5) << 3;
    QTest::newRow("pending log") << QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, std::nullopt), later} << qint64(-1)
                                 << 6;
    QTest::newRow("other basket, other nest")
        << QList<rpc::Log>{drawLog(kOtro, 2, 1, kCanasta), drawLog(kOtro, 9, kNido, 8)} << qint64(-1) << 0;
    QTest::newRow("short or empty logs") << QList<rpc::Log>{fewTopics, noData} << qint64(-1) << 0;
    QTest::newRow("unreadable logs skipped") << QList<rpc::Log>{badAddress, badTopic, drawLog(kOtro, 6)} << qint64(-1) << 6;
}

void DrawTrackerTest::winnerLogs()
{
    QFETCH(QList<rpc::Log>, logs);
    QFETCH(qint64, entryIndex);
    QFETCH(int, expected);
    for (bool live : {false, true}) {
        Rig r;
        r.t->setIndiceLogEntrada(entryIndex);
        QCOMPARE(r.t->indiceLogEntrada(), entryIndex);
        r.fullThen(live ? 1 : 30);
        if (live) {
            for (const auto &log : logs)
                r.chain->deliver(kGanador, log);
            // Only a candidate starts a search; the search's own answer adds nothing.
            QCOMPARE(r.chain->logsCallsOf(kGanador), expected > 0 ? 1 : 0);
            QVERIFY(!r.t->ganadorEncontrado());
            r.chain->answerLogsOf(kGanador, QList<rpc::Log>{});
        } else {
            QVERIFY(r.chain->answerLogs(logs));
        }
        QCOMPARE(r.t->numeroGanador(), expected);
        QCOMPARE(r.t->ganadorEncontrado(), expected > 0);
        QCOMPARE(r.t->pagosConsultados(), expected > 0);
        if (!live)
            QCOMPARE(r.t->timerRespaldoActivo(), expected == 0);   // a miss re-arms, a hit does not
    }
}

// Live candidates against the search they start: an earlier log the search finds wins over the
// candidate; candidates that come while it runs get one more search at once; once the winner
// is known, later live logs (the next rounds) change nothing.
void DrawTrackerTest::liveCandidateAndItsSearch()
{
    {
        Rig r;
        r.fullThen(5);
        r.chain->deliver(kGanador, drawLog(kTercero, 8, kNido, kCanasta, 960));   // the next round's, say
        QCOMPARE(r.chain->logsCallsOf(kGanador), 1);
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{drawLog(kOtro, 3, kNido, kCanasta, 900), drawLog(kTercero, 8, kNido, kCanasta, 960)}));
        QCOMPARE(r.t->numeroGanador(), 3);
        QCOMPARE(r.t->direccionGanador(), kOtro);
        r.chain->deliver(kGanador, drawLog(kYo, 9, kNido, kCanasta, 990));
        QCOMPARE(r.t->numeroGanador(), 3);
        QCOMPARE(r.chain->logsCallsOf(kGanador), 1);
    }
    {
        Rig r;
        r.fullThen(30);   // the backup search is under way
        QCOMPARE(r.chain->logsCallsOf(kGanador), 1);
        r.chain->deliver(kGanador, drawLog(kOtro, 4, kNido, kCanasta, 930));
        QCOMPARE(r.chain->logsCallsOf(kGanador), 1);   // never two at once
        QVERIFY(r.chain->answerLogs(fallo()));        // over a narrow range: a miss
        QVERIFY(r.chain->answerHead(quint64(kEntrada + 100)));
        QCOMPARE(r.chain->logsCallsOf(kGanador), 2);   // again at once, not 30 s later
        QVERIFY(!r.t->ganadorEncontrado());
        QVERIFY(r.chain->answerLogs(fallo()));
        QVERIFY(r.chain->answerHead(quint64(kEntrada + 100)));
        // Missed twice: the candidate waits for the next search, 30 s on.
        QVERIFY(r.t->timerRespaldoActivo());
        r.seconds(30);
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{}));
        QCOMPARE(r.t->numeroGanador(), 4);
    }
}

// An endpoint that refuses a range wider than it serves: the search reads the head and then
// 1000-block windows; a later search reads the new blocks and the last 200 again, so a log the
// endpoint had not indexed yet when its window was read (its log index lagging its head) is
// still found. The payout query reads from the entry's block in windows too.
void DrawTrackerTest::wideRangeReadInWindows()
{
    Rig r;
    r.fullThen(30);
    QVERIFY(r.chain->answerLogs(fallo()));
    QVERIFY(r.chain->answerHead(quint64(2999)));
    QList<std::pair<quint64, quint64>> windows;
    while (!r.chain->logsWaiting.empty()) {
        const auto &c = r.chain->logsWaiting.front();
        windows << std::pair{c.from, c.to.value_or(0)};
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{}));
    }
    QCOMPARE(windows, (QList<std::pair<quint64, quint64>>{{500, 1499}, {1500, 2499}, {2500, 2999}}));
    QVERIFY(r.t->timerRespaldoActivo());
    // The next search goes to the head at once and reads the new blocks and the margin before.
    r.seconds(30);
    QVERIFY(r.chain->answerHead(quint64(3040)));
    QCOMPARE(r.chain->logsWaiting.size(), size_t(1));
    QCOMPARE(r.chain->logsWaiting.front().from, quint64(2999 - DrawTracker::kMargenRelectura));
    QCOMPARE(r.chain->logsWaiting.front().to, std::optional<quint64>(3040));
    // The lagging endpoint now has the winner of block 2810 (and gives it twice), then the next round's.
    const rpc::Log winner = drawLog(kOtro, 2, kNido, kCanasta, 2810, 4);
    QVERIFY(r.chain->answerLogs(QList<rpc::Log>{winner, drawLog(kTercero, 7, kNido, kCanasta, 3002), winner}));
    QCOMPARE(r.t->numeroGanador(), 2);
    QCOMPARE(r.t->direccionGanador(), kOtro);
    // The payout query: from the entry's block to the head, in windows.
    QVERIFY(r.chain->answerHead(quint64(3041)));
    QCOMPARE(r.chain->logsWaiting.front().event, kPagoFallido);
    QCOMPARE(r.chain->logsWaiting.front().from, quint64(kEntrada));
    QCOMPARE(r.chain->logsWaiting.front().to, std::optional<quint64>(1499));
}

void DrawTrackerTest::narrowRangeFailureIsAMiss()
{
    Rig r;
    r.fullThen(30);
    QVERIFY(r.chain->answerLogs(fallo("HTTP 429: Too many requests")));
    QVERIFY(r.chain->answerHead(quint64(700)));
    QVERIFY(r.chain->logsWaiting.empty());
    QVERIFY(r.t->timerRespaldoActivo());
    r.seconds(30);
    // Still the whole range in one request.
    QCOMPARE(r.chain->logsWaiting.size(), size_t(1));
    QCOMPARE(r.chain->logsWaiting.front().from, quint64(kEntrada));
    QVERIFY(!r.chain->logsWaiting.front().to.has_value());
    QCOMPARE(r.chain->headCalls, 1);
}

// The payout logs of the round: those of the winner's transaction (or, from a node that gives
// no transaction hashes, of its block after its log). Another round's, another contract's and
// another event's logs (an endpoint that ignores the topics asked for) are not read.
void DrawTrackerTest::payoutCases_data()
{
    QTest::addColumn<QString>("winner");
    QTest::addColumn<bool>("winnerTx");   // the winner's log carries its transaction hash
    QTest::addColumn<QList<rpc::Log>>("fallidos");
    QTest::addColumn<QList<rpc::Log>>("reembolsos");
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("refund");   // wei, "" for none
    QTest::addColumn<int>("salida");       // the exit countdown before the cleaning
    const auto shortTopic = [](rpc::Log l) {
        l.topics[3] = QStringLiteral("0x") + QString(30, QLatin1Char('1'));
        return l;
    };
    const auto otherRound = [](rpc::Log l) {
        l.transactionHash = kOtraTx;
        l.blockNumber = 1200;
        return l;
    };
    const auto noTx = [](rpc::Log l, quint64 block, quint64 index) {
        l.transactionHash.clear();
        l.blockNumber = block;
        l.logIndex = index;
        return l;
    };
    const QString none;
    const QString refundTitle = QStringLiteral("💸 Recibiste un reembolso");
    QTest::newRow("paid normally") << kOtro << true << QList<rpc::Log>{} << QList<rpc::Log>{reembolso(kTercero, kCentesimo)}
                                   << 0 << none << none << 10;
    QTest::newRow("my prize refused, others refunded")
        << kYo << true << QList<rpc::Log>{fallido(kYo, kCentesimo * 9)}
        << QList<rpc::Log>{reembolso(kOtro, kCentesimo), reembolso(kTercero, kCentesimo)} << 1
        << QStringLiteral("⚠️ No se pudo entregar tu premio") << none << 30;
    QTest::newRow("winner refused, nothing for me")
        << kOtro << true << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9)} << QList<rpc::Log>{reembolso(kTercero, kCentesimo)}
        << 2 << QStringLiteral("ℹ️ Pago al ganador no entregado") << none << 30;
    QTest::newRow("winner refused, my refund refused too")
        << kOtro << true << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9), fallido(kYo, kCentesimo)} << QList<rpc::Log>{}
        << 3 << QStringLiteral("⚠️ No se pudo entregar tu reembolso") << none << 30;
    QTest::newRow("refunded") << kOtro << true << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9)}
                              << QList<rpc::Log>{reembolso(kYo, kCentesimo)} << 4 << refundTitle
                              << QStringLiteral("10000000000000000") << 30;
    QTest::newRow("two refunds add up")
        << kOtro << true << QList<rpc::Log>{}
        << QList<rpc::Log>{reembolso(kYo, kCentesimo), reembolso(kYo, u256(9'000'000'000'000'000ULL))} << 4 << refundTitle
        << QStringLiteral("19000000000000000") << 30;
    QTest::newRow("other baskets and short topics ignored")
        << kOtro << true
        << QList<rpc::Log>{eventLog(kPagoFallido, kOtro, 1, kNido, 8), eventLog(kPagoFallido, kYo, 1, 3, kCanasta),
                           shortTopic(fallido(kYo, 1))}
        << QList<rpc::Log>{eventLog(kReembolsado, kYo, kCentesimo, kNido, 8), shortTopic(reembolso(kYo, kCentesimo))} << 0
        << none << none << 10;
    QTest::newRow("another round's payouts ignored")
        << kOtro << true << QList<rpc::Log>{otherRound(fallido(kOtro, kCentesimo * 9)), otherRound(fallido(kYo, kCentesimo))}
        << QList<rpc::Log>{otherRound(reembolso(kYo, kCentesimo))} << 0 << none << none << 10;
    // Both answers hold every event of the contract, and a log of another contract.
    const QList<rpc::Log> everything{drawLog(kOtro, 2, kNido, kCanasta, 900, 3), fallido(kYo, kCentesimo),
                                     with(fallido(kOtro, kCentesimo * 9), [](rpc::Log &l) { l.address = kOtroContrato; }),
                                     with(reembolso(kYo, kCentesimo * 5), [](rpc::Log &l) { l.address = kOtroContrato; })};
    QTest::newRow("topics ignored by the endpoint")
        << kOtro << true << everything << everything << 3 << QStringLiteral("⚠️ No se pudo entregar tu reembolso") << none
        << 30;
    QTest::newRow("no transaction hashes: the winner's block after its log")
        << kOtro << false
        << QList<rpc::Log>{noTx(fallido(kOtro, kCentesimo * 9), 900, 4), noTx(fallido(kYo, kCentesimo), 900, 1)}
        << QList<rpc::Log>{noTx(reembolso(kYo, kCentesimo), 900, 5), noTx(reembolso(kYo, kCentesimo * 2), 901, 0)} << 4
        << refundTitle << QStringLiteral("10000000000000000") << 30;
}

void DrawTrackerTest::payoutCases()
{
    QFETCH(QString, winner);
    QFETCH(bool, winnerTx);
    QFETCH(QList<rpc::Log>, fallidos);
    QFETCH(QList<rpc::Log>, reembolsos);
    QFETCH(int, caso);
    QFETCH(QString, titulo);
    QFETCH(QString, refund);
    QFETCH(int, salida);
    Rig r;
    r.fullThen(5);
    rpc::Log won = drawLog(winner, 2, kNido, kCanasta, 900, 3);
    if (!winnerTx)
        won.transactionHash.clear();
    r.chain->deliver(kGanador, won);
    QVERIFY(r.chain->answerLogsOf(kGanador, QList<rpc::Log>{won}));
    QSignalSpy pagos(r.t.get(), &DrawTracker::pagosChanged);
    r.payout(fallidos, reembolsos);
    QCOMPARE(pagos.size(), 1);
    QCOMPARE(r.t->casoMensajePagos(), caso);
    QCOMPARE(r.t->tituloMensajePagos(), titulo);
    QCOMPARE(r.t->reembolsoRecibidoTexto(), refund);
    QCOMPARE(r.t->soyGanador(), winner == kYo);
    QCOMPARE(r.t->segundosSalida(), salida);
    QCOMPARE(r.t->textoMensajePagos().isEmpty(), caso == 0);
    if (caso == 4)
        QVERIFY(r.t->textoMensajePagos().contains(
            QStringLiteral(" %1 BNB ").arg(DrawTracker::formatearBnb(*r.t->reembolsoRecibido()))));
    // The cleaning keeps it: 30 s with a message, 10 without.
    r.seconds(115);
    QVERIFY(r.t->limpiando());
    QCOMPARE(r.t->segundosSalida(), salida);
}

void DrawTrackerTest::payoutRangeAndRetries()
{
    {   // The message text of a refund of 10^16 wei.
        Rig r;
        r.fullThen(5);
        r.winnerLive(kOtro, 2);
        r.payout({fallido(kOtro, 1)}, {reembolso(kYo, kCentesimo)});
        QCOMPARE(r.t->textoMensajePagos(),
                 QStringLiteral("El premio no pudo entregarse al ganador porque su billetera rechazó el pago. El contrato "
                                "te reembolsó 0.01 BNB por tu entrada."));
    }
    {   // From the entry's block, not the winner's, with no upper bound. Each request is tried twice.
        Rig r;
        r.fullThen(5);
        r.winnerLive(kOtro, 2, 950);
        QCOMPARE(r.chain->logsWaiting.front().from, quint64(kEntrada));
        QVERIFY(!r.chain->logsWaiting.front().to.has_value());
        QVERIFY(r.chain->answerLogs(fallo()));
        r.clock.advance(1999ms);
        QVERIFY(r.chain->logsWaiting.empty());
        r.clock.advance(1ms);
        QCOMPARE(r.chain->logsWaiting.front().event, kPagoFallido);
        r.payout({fallido(kOtro, 1)}, {});
        QCOMPARE(r.t->casoMensajePagos(), 2);
    }
    {   // Two failures abandon the query for good: no message, no second query.
        Rig r;
        r.fullThen(5);
        r.winnerLive(kOtro, 2);
        QVERIFY(r.chain->answerLogs(fallo()));
        r.clock.advance(2s);
        QVERIFY(r.chain->answerLogs(fallo()));
        r.winnerLive(kOtro, 2);   // a second registration does not query again
        r.seconds(200);
        QVERIFY(r.chain->logsWaiting.empty());
        QCOMPARE(r.chain->logsCallsOf(kReembolsado), 0);
        QVERIFY(r.t->pagosConsultados());
        QCOMPARE(r.t->casoMensajePagos(), 0);
    }
    {   // An unreadable refund amount abandons it too.
        Rig r;
        r.fullThen(5);
        r.winnerLive(kOtro, 2);
        rpc::Log empty = reembolso(kYo, 0);
        empty.data.clear();
        r.payout({fallido(kOtro, 1)}, {reembolso(kYo, kCentesimo), empty});
        QCOMPARE(r.t->casoMensajePagos(), 0);
        QVERIFY(!r.t->pagoFallidoGanador());
    }
}

// The exit countdown: 10 s, or 30 s with a payout message; a result arriving during the
// countdown starts it again at 30.
void DrawTrackerTest::exitCountdown_data()
{
    QTest::addColumn<int>("answerAfter");   // seconds into the cleaning (-1: before it)
    QTest::addColumn<bool>("message");
    QTest::addColumn<int>("exitAfter");
    QTest::newRow("no message") << -1 << false << 10;
    QTest::newRow("message before") << -1 << true << 30;
    QTest::newRow("message at 4 left") << 6 << true << 36;
    QTest::newRow("nothing to say at 4 left") << 6 << false << 10;
}

void DrawTrackerTest::exitCountdown()
{
    QFETCH(int, answerAfter);
    QFETCH(bool, message);
    QFETCH(int, exitAfter);
    Rig r;
    QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
    const QList<rpc::Log> fallidos = message ? QList<rpc::Log>{fallido(kOtro, 1)} : QList<rpc::Log>{};
    if (answerAfter < 0) {   // winner and payout during phase 2
        r.fullThen(100);
        r.winnerLive(kOtro, 5);
        r.payout(fallidos, {});
        r.seconds(20);
    } else {                 // the winner after the phases: the cleaning starts with the query under way
        r.fullThen(120);
        QVERIFY(r.t->temporizadoresFinalizados());
        r.winnerLive(kOtro, 5);
    }
    QVERIFY(r.t->limpiando());
    QCOMPARE(r.t->segundosSalida(), answerAfter < 0 && message ? 30 : 10);
    for (int s = 0; s < exitAfter; ++s) {
        if (s == answerAfter) {
            QCOMPARE(r.t->segundosSalida(), 4);
            r.payout(fallidos, {});
            QCOMPARE(r.t->segundosSalida(), message ? 30 : 4);
        }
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
    QCOMPARE(r.t->suscripciones(), 0);
    QVERIFY(r.chain->closed);
    QCOMPARE(r.clock.pendingCount(), 0);
    r.t->confirmarSalida(true);
    QCOMPARE(salir.size(), 1);
}

void DrawTrackerTest::lateCompletionsAfterTeardown()
{
    {   // A count read in flight.
        Rig r;
        r.start({});
        r.t->close();
        QVERIFY(r.chain->answerCount(u256(10)));
        QCOMPARE(r.t->participantes(), 0);
        QVERIFY(!r.t->sorteoIniciado());
        QVERIFY(!r.t->pollingActivo());
        QCOMPARE(r.t->suscripciones(), 0);
        QCOMPARE(r.clock.pendingCount(), 0);
    }
    {   // A backup search and a payout query in flight, then the chain object goes away.
        Rig r;
        r.fullThen(30);
        QCOMPARE(r.chain->logsWaiting.size(), size_t(1));
        r.t->close();
        QVERIFY(!r.chain->subs.first()->active);
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{drawLog(kOtro, 4)}));
        QVERIFY(!r.t->ganadorEncontrado());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(r.chain.isNull());
        r.seconds(300);
        QCOMPARE(r.t->tiempoRestante(), 30);
        QVERIFY(!r.t->temporizadoresFinalizados());
    }
    {   // During the payout query and the cleaning.
        Rig r;
        QSignalSpy salir(r.t.get(), &DrawTracker::salirAlNido);
        r.fullThen(120);
        r.winnerLive(kOtro, 5);
        QVERIFY(r.t->limpiando());
        r.seconds(3);
        r.t->close();
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{fallido(kOtro, 1)}));
        r.seconds(60);
        QCOMPARE(r.t->segundosSalida(), 7);
        QCOMPARE(r.t->casoMensajePagos(), 0);
        QCOMPARE(salir.size(), 0);
    }
    {   // Destroyed with a retry pause pending.
        Rig r;
        r.start({Result<u256>(fallo())});
        r.t.reset();
        r.clock.advance(5s);
        QCOMPARE(r.clock.pendingCount(), 0);
    }
}

void DrawTrackerTest::noticePreference()
{
    Rig first;
    first.start({u256(3)});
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
    chain->countScript.push_back(u256(3));
    o.chain = [chain](const DrawTracker &) { return chain; };
    DrawTracker later(o);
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

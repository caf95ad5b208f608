// The incubator's phase machine on a manual clock against a scripted chain: the count read and
// the polling, the two phases, the winner from either path, the payout outcome, the exit and
// the teardown.
#include "game/draw_tracker.h"

#include "chain/hex.h"
#include "game/draw_chain_fake.h"
#include "store/preferences.h"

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

QString word(const u256 &v) { return chain::toHex(chain::toWord(v)); }
QString addressTopic(const QString &address) { return QStringLiteral("0x") + QString(24, QLatin1Char('0')) + address.mid(2); }

// A draw log (GanadorDeclarado, Reembolsado, PagoFallido share the form).
rpc::Log drawLog(const QString &address, const u256 &value, int nido = kNido, int canasta = kCanasta,
                 std::optional<quint64> block = 900)
{
    rpc::Log log;
    log.topics = {QStringLiteral("0x") + QString(64, QLatin1Char('e')), word(nido), word(canasta), addressTopic(address)};
    log.data = chain::toWord(value);
    log.blockNumber = block;
    return log;
}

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
    void winnerLive(const QString &address, int number, std::optional<quint64> block = 900)
    {
        chain->deliver(kGanador, drawLog(address, number, kNido, kCanasta, block));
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
    void winnerDuringPhaseOneWaitsForTheEnd();
    void noWinnerWaitsWithoutLimitAndSearchesNeverOverlap();
    void winnerLogs_data();
    void winnerLogs();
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

void DrawTrackerTest::winnerDuringPhaseOneWaitsForTheEnd()
{
    Rig r;
    r.fullThen(10);
    QSignalSpy ganador(r.t.get(), &DrawTracker::ganadorChanged);
    r.chain->deliver(kGanador, drawLog(QStringLiteral("0xAbCdEf0000000000000000000000000000000001"), 3));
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
    QCOMPARE(r.chain->logsCallsOf(kGanador), 0);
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
    r.winnerLive(kOtro, 6);
    QVERIFY(r.t->mostrandoGanador());
    QVERIFY(r.t->limpiando());
    QVERIFY(!r.t->timerRespaldoActivo() && !r.t->timerRespaldoInicialActivo());
    r.seconds(60);
    QCOMPARE(r.chain->logsCallsOf(kGanador), searches);
}

// The same logs through the backup search (newest first) and the live path (in order, a later
// match registering again): what wins.
void DrawTrackerTest::winnerLogs_data()
{
    QTest::addColumn<QList<rpc::Log>>("logs");
    QTest::addColumn<int>("expected");   // 0: none
    rpc::Log fewTopics = drawLog(kOtro, 4);
    fewTopics.topics.removeLast();
    rpc::Log noData = drawLog(kOtro, 4);
    noData.data.clear();
    rpc::Log badAddress = drawLog(kOtro, 4);
    badAddress.topics[3] = QStringLiteral("0x1234");
    rpc::Log badTopic = drawLog(kOtro, 4);
    badTopic.topics[1] = QStringLiteral("0xzz");
    QTest::newRow("newest of two") << QList<rpc::Log>{drawLog(kOtro, 3), drawLog(kTercero, 5)} << 5;
    QTest::newRow("zero skipped, older taken") << QList<rpc::Log>{drawLog(kOtro, 3), drawLog(kTercero, 0)} << 3;
    QTest::newRow("other basket, other nest")
        << QList<rpc::Log>{drawLog(kOtro, 2, 1, kCanasta), drawLog(kOtro, 9, kNido, 8)} << 0;
    QTest::newRow("short or empty logs") << QList<rpc::Log>{fewTopics, noData} << 0;
    QTest::newRow("unreadable logs skipped") << QList<rpc::Log>{drawLog(kOtro, 6), badAddress, badTopic} << 6;
}

void DrawTrackerTest::winnerLogs()
{
    QFETCH(QList<rpc::Log>, logs);
    QFETCH(int, expected);
    for (bool live : {false, true}) {
        Rig r;
        r.fullThen(live ? 1 : 30);
        if (live) {
            for (const auto &log : logs)
                r.chain->deliver(kGanador, log);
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

// An endpoint that refuses a range wider than it serves: the search reads the head and then
// 1000-block windows; a later search starts where the empty ones ended.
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
    // The next search goes to the head at once and reads only the new blocks (and a few before).
    r.seconds(30);
    QVERIFY(r.chain->answerHead(quint64(3040)));
    QCOMPARE(r.chain->logsWaiting.size(), size_t(1));
    QCOMPARE(r.chain->logsWaiting.front().from, quint64(2985));
    QCOMPARE(r.chain->logsWaiting.front().to, std::optional<quint64>(3040));
    // The winner's window: found, newest first.
    QVERIFY(r.chain->answerLogs(QList<rpc::Log>{drawLog(kOtro, 2, kNido, kCanasta, 3001), drawLog(kTercero, 7, kNido, kCanasta, 3002)}));
    QCOMPARE(r.t->numeroGanador(), 7);
    QCOMPARE(r.t->direccionGanador(), kTercero);
    QCOMPARE(r.chain->logsWaiting.front().from, quint64(3002));   // the payout query: the winner's block
    QCOMPARE(r.chain->logsWaiting.front().to, std::optional<quint64>(3002));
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

void DrawTrackerTest::payoutCases_data()
{
    QTest::addColumn<QString>("winner");
    QTest::addColumn<QList<rpc::Log>>("fallidos");
    QTest::addColumn<QList<rpc::Log>>("reembolsos");
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("refund");   // wei, "" for none
    QTest::addColumn<int>("salida");       // the exit countdown before the cleaning
    rpc::Log shortTopic = drawLog(kYo, kCentesimo);
    shortTopic.topics[3] = QStringLiteral("0x") + QString(30, QLatin1Char('1'));
    const QString none;
    QTest::newRow("paid normally") << kOtro << QList<rpc::Log>{} << QList<rpc::Log>{drawLog(kTercero, kCentesimo)} << 0
                                   << none << none << 10;
    QTest::newRow("my prize refused, others refunded")
        << kYo << QList<rpc::Log>{drawLog(kYo, kCentesimo * 9)}
        << QList<rpc::Log>{drawLog(kOtro, kCentesimo), drawLog(kTercero, kCentesimo)} << 1
        << QStringLiteral("⚠️ No se pudo entregar tu premio") << none << 30;
    QTest::newRow("winner refused, nothing for me")
        << kOtro << QList<rpc::Log>{drawLog(kOtro, kCentesimo * 9)} << QList<rpc::Log>{drawLog(kTercero, kCentesimo)} << 2
        << QStringLiteral("ℹ️ Pago al ganador no entregado") << none << 30;
    QTest::newRow("winner refused, my refund refused too")
        << kOtro << QList<rpc::Log>{drawLog(kOtro, kCentesimo * 9), drawLog(kYo, kCentesimo)} << QList<rpc::Log>{} << 3
        << QStringLiteral("⚠️ No se pudo entregar tu reembolso") << none << 30;
    QTest::newRow("refunded") << kOtro << QList<rpc::Log>{drawLog(kOtro, kCentesimo * 9)}
                              << QList<rpc::Log>{drawLog(kYo, kCentesimo)} << 4
                              << QStringLiteral("💸 Recibiste un reembolso") << QStringLiteral("10000000000000000") << 30;
    QTest::newRow("two refunds add up")
        << kOtro << QList<rpc::Log>{} << QList<rpc::Log>{drawLog(kYo, kCentesimo), drawLog(kYo, u256(9'000'000'000'000'000ULL))}
        << 4 << QStringLiteral("💸 Recibiste un reembolso") << QStringLiteral("19000000000000000") << 30;
    QTest::newRow("other baskets and short topics ignored")
        << kOtro << QList<rpc::Log>{drawLog(kOtro, 1, kNido, 8), drawLog(kYo, 1, 3, kCanasta), shortTopic}
        << QList<rpc::Log>{drawLog(kYo, kCentesimo, kNido, 8), shortTopic} << 0 << none << none << 10;
}

void DrawTrackerTest::payoutCases()
{
    QFETCH(QString, winner);
    QFETCH(QList<rpc::Log>, fallidos);
    QFETCH(QList<rpc::Log>, reembolsos);
    QFETCH(int, caso);
    QFETCH(QString, titulo);
    QFETCH(QString, refund);
    QFETCH(int, salida);
    Rig r;
    r.fullThen(5);
    r.winnerLive(winner, 2);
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
        r.payout({drawLog(kOtro, 1)}, {drawLog(kYo, kCentesimo)});
        QCOMPARE(r.t->textoMensajePagos(),
                 QStringLiteral("El premio no pudo entregarse al ganador porque su billetera rechazó el pago. El contrato "
                                "te reembolsó 0.01 BNB por tu entrada."));
    }
    {   // Winner's block unknown: from the entry's block, no upper bound. Each request is tried twice.
        Rig r;
        r.fullThen(5);
        r.winnerLive(kOtro, 2, std::nullopt);
        QCOMPARE(r.chain->logsWaiting.front().from, quint64(kEntrada));
        QVERIFY(!r.chain->logsWaiting.front().to.has_value());
        QVERIFY(r.chain->answerLogs(fallo()));
        r.clock.advance(1999ms);
        QVERIFY(r.chain->logsWaiting.empty());
        r.clock.advance(1ms);
        QCOMPARE(r.chain->logsWaiting.front().event, kPagoFallido);
        r.payout({drawLog(kOtro, 1)}, {});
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
        rpc::Log empty = drawLog(kYo, 0);
        empty.data.clear();
        r.payout({drawLog(kOtro, 1)}, {drawLog(kYo, kCentesimo), empty});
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
    const QList<rpc::Log> fallidos = message ? QList<rpc::Log>{drawLog(kOtro, 1)} : QList<rpc::Log>{};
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
        QVERIFY(r.chain->answerLogs(QList<rpc::Log>{drawLog(kOtro, 1)}));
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

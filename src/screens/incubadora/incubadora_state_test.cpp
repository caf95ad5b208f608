// The incubator's own additions to the draw tracker, on a scripted chain: whether the winner is
// this wallet, the withdrawal line and the explorer link of the payout messages, and the winner's
// desktop notification through a small notification service of the test's own on the session
// bus (the private bus of scripts/lib/with-session).
#include "screens/incubadora/incubadora_types.h"

#include "core/config.h"
#include "desktop/desktop_notifier.h"
#include "game/draw_chain_fake.h"
#include "game/explorer.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace std::chrono_literals;
using chain::u256;
using game::records::EstadoRonda;
using game::testing::FakeDrawChain;
using incubadora::IncubadoraState;

using Destinos = std::array<int, 10>;
Q_DECLARE_METATYPE(Destinos)

namespace {

const QString kYo = QStringLiteral("0x1111111111111111111111111111111111111111");
const QString kOtro = QStringLiteral("0x2222222222222222222222222222222222222222");
const QString kContrato = QStringLiteral("0x5fbdb2315678afecb367f032d93f642f64180aa3");
constexpr int kNido = 2;
constexpr int kCanasta = 7;
const u256 kCentesimo = u256(10'000'000'000'000'000ULL);

// The notification service as a desktop shell offers it, reduced to what a client may call.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;
    uint nextId = 7;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        summaries << summary;
        bodies << body;
        return ++nextId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

struct Rig {
    QTemporaryDir dir;
    ManualClock clock;
    QPointer<FakeDrawChain> chain = new FakeDrawChain;
    std::unique_ptr<IncubadoraState> s;

    explicit Rig(int chainId = 56)
    {
        game::DrawTracker::Options o;
        o.clock = &clock;
        o.preferencesFile = dir.filePath(QStringLiteral("prefs.conf"));
        o.chain = [c = chain](const game::DrawTracker &) { return c.data(); };
        s = std::make_unique<IncubadoraState>(o);
        s->setRpcUrl(QStringLiteral("https://rpc.invalid"));
        s->setContractAddress(kContrato);
        s->setNido(kNido);
        s->setCanasta(kCanasta);
        s->setNumeroJugador(4);
        s->setBloqueEntrada(500);
        s->setWalletAddress(kYo);
        s->setChainId(chainId);
    }
    // The basket full at the first read, then the round's record at the next read: drawn with
    // `number` of `address` as the winner and these codes (the prize paid when none are given).
    void winner(const QString &address, int number, Destinos destinos = {})
    {
        if (destinos == Destinos{})
            destinos[size_t(number - 1)] = 1;
        chain->precio = kCentesimo * 2;
        chain->rondaScript.push_back(game::testing::llenando(10));
        chain->rondaSiempre = game::testing::ronda(EstadoRonda::Sorteada, 10, address, number, destinos);
        s->setRonda(3);
        s->start();
        clock.advance(5s);
        QVERIFY(s->ganadorEncontrado());
    }
    void voided()
    {
        chain->rondaScript.push_back(game::testing::ronda(EstadoRonda::Anulada, 10, {}, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
        s->setRonda(3);
        s->start();
        QVERIFY(s->anulada());
    }
};

} // namespace

class IncubadoraStateTest : public QObject {
    Q_OBJECT

    QDBusConnection m_serverBus = QDBusConnection(QString());
    FakeNotifications m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under scripts/lib/with-session");
        m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        QVERIFY(m_serverBus.isConnected());
        QVERIFY2(m_serverBus.registerService(desktop::DesktopNotifier::kService), "another notification service owns the name");
        QVERIFY(m_serverBus.registerObject(desktop::DesktopNotifier::kPath, &m_server, QDBusConnection::ExportAllSlots));
    }
    void init()
    {
        m_server.summaries.clear();
        m_server.bodies.clear();
        AppConfig::setCurrent(AppConfig::mainnet());
    }

    void payoutMessages_data();
    void payoutMessages();
    void winnerNotifiedOnce();
};

// Which payout messages say where to withdraw and link to the contract's events; the link only
// with an explorer for the chain, never on the sandbox.
void IncubadoraStateTest::payoutMessages_data()
{
    QTest::addColumn<QString>("winner");   // empty: the round was voided
    QTest::addColumn<Destinos>("destinos");
    QTest::addColumn<int>("chainId");
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("linea");
    QTest::addColumn<bool>("enlace");
    const QString none;
    // The winner is number 2; this wallet is number 4.
    const Destinos paid{0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Destinos mineRefused{3, 0, 3, 2, 3, 3, 3, 3, 3, 3};
    const Destinos refundPaid{3, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    const Destinos refundCredited{3, 2, 3, 4, 3, 3, 3, 3, 3, 3};
    const Destinos winnerRefusedOnly{3, 2, 3, 0, 3, 3, 3, 3, 3, 3};
    QTest::newRow("paid normally: nothing to say") << kOtro << paid << 56 << false << 0 << none << false;
    QTest::newRow("my prize refused: no withdrawal line") << kYo << mineRefused << 56 << false << 1 << none << false;
    QTest::newRow("winner refused, nothing for me: where a credit is withdrawn")
        << kOtro << winnerRefusedOnly << 56 << false << 2 << IncubadoraState::lineaRetiroPagoGanador() << true;
    QTest::newRow("my refund credited: it waits in the contract")
        << kOtro << refundCredited << 97 << false << 3 << IncubadoraState::lineaRetiroReembolso() << true;
    QTest::newRow("refunded: nothing to withdraw") << kOtro << refundPaid << 56 << false << 4 << none << false;
    QTest::newRow("sandbox: the line without a link")
        << kOtro << refundCredited << 56 << true << 3 << IncubadoraState::lineaRetiroReembolso() << false;
    QTest::newRow("a chain without an explorer: no link")
        << kOtro << winnerRefusedOnly << 31337 << false << 2 << IncubadoraState::lineaRetiroPagoGanador() << false;
    QTest::newRow("voided: the entry waits in the contract")
        << QString() << Destinos{} << 56 << false << 5 << IncubadoraState::lineaRetiroEntrada() << false;
}

void IncubadoraStateTest::payoutMessages()
{
    QFETCH(QString, winner);
    QFETCH(Destinos, destinos);
    QFETCH(int, chainId);
    QFETCH(bool, sandbox);
    QFETCH(int, caso);
    QFETCH(QString, linea);
    QFETCH(bool, enlace);
    AppConfig cfg = AppConfig::mainnet();
    cfg.sandbox = sandbox;
    AppConfig::setCurrent(cfg);
    Rig r(chainId);
    if (winner.isEmpty()) {
        r.voided();
    } else {
        r.winner(winner, winner == kYo ? 4 : 2, destinos);
        QCOMPARE(r.s->ganeYo(), winner == kYo);
    }
    QCOMPARE(r.s->casoMensajePagos(), caso);
    QCOMPARE(r.s->lineaRetiro(), linea);
    QCOMPARE(r.s->urlEventos(), enlace ? game::explorerEventsUrl(quint64(chainId), kContrato) : QUrl());
    QVERIFY(!enlace || r.s->urlEventos().toString().contains(kContrato));
}

// The winner of another player, notified once while no window is active; a later change of the
// winner state sends nothing more.
void IncubadoraStateTest::winnerNotifiedOnce()
{
    // The notifications of the tests before reach the service first.
    QTest::qWait(300);
    m_server.summaries.clear();
    Rig r;
    QSignalSpy pedida(r.s.get(), &IncubadoraState::notificacionPedida);
    QSignalSpy sent(&incubadora::notificadorGanador(), &desktop::DesktopNotifier::sent);
    r.winner(kOtro, 9);
    QVERIFY(sent.wait(5000));
    QCOMPARE(pedida.size(), 1);
    QCOMPARE(pedida.first().first().toBool(), true);
    QCOMPARE(m_server.summaries, QStringList{QStringLiteral("🏆 Canasta 7 del Nido 2: ganó el Nº 9")});
    emit r.s->ganadorChanged();
    QTest::qWait(200);
    QCOMPARE(m_server.summaries.size(), 1);
    QCOMPARE(pedida.size(), 1);
}

QTEST_MAIN(IncubadoraStateTest)
#include "incubadora_state_test.moc"

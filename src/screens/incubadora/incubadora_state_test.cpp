// The incubator's own additions to the draw tracker, on a scripted chain: whether the winner is
// this wallet, the withdrawal line and the explorer link of the payout messages, and the winner's
// desktop notification through a small notification service of the test's own on the session
// bus (the private bus of scripts/lib/with-session).
#include "screens/incubadora/incubadora_types.h"

#include "chain/hex.h"
#include "core/config.h"
#include "desktop/desktop_notifier.h"
#include "game/draw_chain_fake.h"
#include "game/explorer.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace std::chrono_literals;
using chain::u256;
using game::testing::FakeDrawChain;
using incubadora::IncubadoraState;

Q_DECLARE_METATYPE(QList<rpc::Log>)

namespace {

const QString kYo = QStringLiteral("0x1111111111111111111111111111111111111111");
const QString kOtro = QStringLiteral("0x2222222222222222222222222222222222222222");
const QString kContrato = QStringLiteral("0x5fbdb2315678afecb367f032d93f642f64180aa3");
constexpr int kNido = 2;
constexpr int kCanasta = 7;
const u256 kCentesimo = u256(10'000'000'000'000'000ULL);

QString word(const u256 &v) { return chain::toHex(chain::toWord(v)); }
QString signatureTopic(const QString &event)
{
    const QString signature = event + QStringLiteral("(uint256,uint256,address,uint256)");
    return QStringLiteral("0x")
           + QString::fromLatin1(QCryptographicHash::hash(signature.toLatin1(), QCryptographicHash::Keccak_256).toHex());
}
rpc::Log eventLog(const QString &event, const QString &address, const u256 &value)
{
    rpc::Log log;
    log.address = kContrato;
    log.topics = {signatureTopic(event), word(kNido), word(kCanasta),
                  QStringLiteral("0x") + QString(24, QLatin1Char('0')) + address.mid(2)};
    log.data = chain::toWord(value);
    log.blockNumber = 900;
    log.logIndex = 3;
    log.transactionHash = QStringLiteral("0x") + QString(64, QLatin1Char('a'));
    return log;
}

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
    // The basket full at the first read; the winner's live log and the search it starts.
    void winner(const QString &address, int number)
    {
        chain->countScript.push_back(u256(10));
        s->start();
        clock.advance(5s);
        const rpc::Log log = eventLog(QStringLiteral("GanadorDeclarado"), address, number);
        chain->deliver(QStringLiteral("GanadorDeclarado"), log);
        QVERIFY(chain->answerLogsOf(QStringLiteral("GanadorDeclarado"), QList<rpc::Log>{log}));
    }
    void payout(const QList<rpc::Log> &fallidos, const QList<rpc::Log> &reembolsos)
    {
        QVERIFY(chain->answerLogsOf(QStringLiteral("PagoFallido"), fallidos));
        QVERIFY(chain->answerLogsOf(QStringLiteral("Reembolsado"), reembolsos));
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
    QTest::addColumn<QString>("winner");
    QTest::addColumn<QList<rpc::Log>>("fallidos");
    QTest::addColumn<QList<rpc::Log>>("reembolsos");
    QTest::addColumn<int>("chainId");
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("linea");
    QTest::addColumn<bool>("enlace");
    const auto fallido = [](const QString &a, const u256 &v) { return eventLog(QStringLiteral("PagoFallido"), a, v); };
    const auto reembolso = [](const QString &a, const u256 &v) { return eventLog(QStringLiteral("Reembolsado"), a, v); };
    const QString none;
    QTest::newRow("paid normally: nothing to say") << kOtro << QList<rpc::Log>{} << QList<rpc::Log>{} << 56 << false << 0
                                                   << none << false;
    QTest::newRow("my prize refused: no withdrawal line")
        << kYo << QList<rpc::Log>{fallido(kYo, kCentesimo * 9)} << QList<rpc::Log>{reembolso(kOtro, kCentesimo)} << 56
        << false << 1 << none << false;
    QTest::newRow("winner refused, nothing for me: where a credit is withdrawn")
        << kOtro << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9)} << QList<rpc::Log>{} << 56 << false << 2
        << IncubadoraState::lineaRetiroPagoGanador() << true;
    QTest::newRow("my refund refused: it waits in the contract")
        << kOtro << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9), fallido(kYo, kCentesimo)} << QList<rpc::Log>{} << 97
        << false << 3 << IncubadoraState::lineaRetiroReembolso() << true;
    QTest::newRow("refunded: nothing to withdraw")
        << kOtro << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9)} << QList<rpc::Log>{reembolso(kYo, kCentesimo)} << 56
        << false << 4 << none << false;
    QTest::newRow("sandbox: the line without a link")
        << kOtro << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9), fallido(kYo, kCentesimo)} << QList<rpc::Log>{} << 56
        << true << 3 << IncubadoraState::lineaRetiroReembolso() << false;
    QTest::newRow("a chain without an explorer: no link")
        << kOtro << QList<rpc::Log>{fallido(kOtro, kCentesimo * 9)} << QList<rpc::Log>{} << 31337 << false << 2
        << IncubadoraState::lineaRetiroPagoGanador() << false;
}

void IncubadoraStateTest::payoutMessages()
{
    QFETCH(QString, winner);
    QFETCH(QList<rpc::Log>, fallidos);
    QFETCH(QList<rpc::Log>, reembolsos);
    QFETCH(int, chainId);
    QFETCH(bool, sandbox);
    QFETCH(int, caso);
    QFETCH(QString, linea);
    QFETCH(bool, enlace);
    AppConfig cfg = AppConfig::mainnet();
    cfg.sandbox = sandbox;
    AppConfig::setCurrent(cfg);
    Rig r(chainId);
    r.winner(winner, 2);
    QCOMPARE(r.s->ganeYo(), winner == kYo);
    r.payout(fallidos, reembolsos);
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
    r.payout({}, {});
    emit r.s->ganadorChanged();
    QTest::qWait(200);
    QCOMPARE(m_server.summaries.size(), 1);
    QCOMPARE(pedida.size(), 1);
}

QTEST_MAIN(IncubadoraStateTest)
#include "incubadora_state_test.moc"

// The incubator through the real window on the sandbox chain: the notice, the polling, both
// phases with their animations, the winner highlighted, the cleaning countdown and the fresh
// nest screen as the only screen, with the UI clock moved by hand. With ZUMBELO_SHOTS_DIR set,
// each view is also saved there as a PNG at 450x750 and 380x500.
#include "app/testing/app_fixture.h"
#include "desktop/desktop_notifier.h"
#include "game/testing/devchain_support.h"
#include "screens/incubadora/incubadora_types.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QWindow>

#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using namespace std::chrono_literals;
using testing::AppFixture;


namespace {

// The notification service as a desktop shell offers it, reduced to what a client may call.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    uint nextId = 20;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        summaries << summary;
        return ++nextId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

} // namespace

class IncubadoraScreenTest : public QObject {
    Q_OBJECT

    QDBusConnection m_serverBus = QDBusConnection(QString());
    FakeNotifications m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under scripts/lib/with-session");
        m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        QVERIFY(m_serverBus.isConnected());
        QVERIFY(m_serverBus.registerService(desktop::DesktopNotifier::kService));
        QVERIFY(m_serverBus.registerObject(desktop::DesktopNotifier::kPath, &m_server, QDBusConnection::ExportAllSlots));
    }
    void wholeDrawThroughTheWindow_data();
    void wholeDrawThroughTheWindow();

private:
    bool pumpUntil(const std::function<bool()> &done, int realLimitMs = 90000, Millis step = 250ms)
    {
        return pump(m_clock, done, realLimitMs, step);
    }
    QQuickItem *in(QObject *root, const QString &name) { return AppFixture::inTree(root, name); }
    QString text(const QString &name)
    {
        QQuickItem *it = in(m_app->top(), name);
        return it ? it->property("text").toString() : QString();
    }
    bool shown(const QString &name)
    {
        QQuickItem *it = in(m_app->top(), name);
        return it && it->isVisible();
    }
    void shot(const QString &name) { m_app->shot(name); }
    // Two frames of the phase animation differ: it moves.
    void animationMoves(const QString &name)
    {
        QQuickItem *anim = in(m_app->top(), QStringLiteral("animacionFase"));
        QVERIFY(anim && anim->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return anim->property("status").toInt() == 2; }, 10000));   // Ready
        // The player draws frames on a thread of its own: give each one time to arrive.
        const auto grab = [&] {
            const QPointF p = anim->mapToScene(QPointF(0, 0));
            return m_app->window->grabWindow().copy(QRectF(p, anim->size()).toRect());
        };
        QMetaObject::invokeMethod(anim, "gotoAndStop", Q_ARG(int, 5));
        QTest::qWait(500);
        const QImage first = grab();
        QMetaObject::invokeMethod(anim, "gotoAndStop", Q_ARG(int, 55));
        QImage second;
        QVERIFY(QTest::qWaitFor([&] { return (second = grab()) != first; }, 5000));
        const QString dir = qEnvironmentVariable("ZUMBELO_SHOTS_DIR");
        if (!dir.isEmpty()) {
            first.save(QStringLiteral("%1/%2-cuadro-5.png").arg(dir, name));
            second.save(QStringLiteral("%1/%2-cuadro-55.png").arg(dir, name));
        }
        QMetaObject::invokeMethod(anim, "play");
    }

    ManualClock m_clock;
    std::unique_ptr<AppFixture> m_app;
};

void IncubadoraScreenTest::wholeDrawThroughTheWindow_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("ganador");   // the winning number; the player holds number 1
    QTest::newRow("prize paid") << false << 4;
    QTest::newRow("winner refuses: refund") << true << 4;
    QTest::newRow("the player wins") << false << 1;
}

void IncubadoraScreenTest::wholeDrawThroughTheWindow()
{
    QFETCH(bool, refuse);
    QFETCH(int, ganador);
    const bool gano = ganador == 1;
    m_server.summaries.clear();
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    QVERIFY(cfg.ok());
    cfg->keyringService = uniqueService("incubadora-screen");
    // A notice switched off earlier stays off (second row); the first row shows it.
    if (refuse) {
        QSettings prefs(dir.filePath(QStringLiteral("prefs.conf")), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("noMostrarMensajeBienvenida"), true);
    }
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(*cfg);

    // A player of our own in an empty basket of nest 1, from the last basket down (the other
    // tests on this chain keep to other nests and baskets).
    const auto w = *wallet::createWalletData();
    const store::Keyring keyring(cfg->keyringService);
    kwrite(keyring, QStringLiteral("privateKey"), w.privateKey);
    fund(w.publicAddress, kOneBnb);
    int canasta = 0;
    for (int c = 10; c >= 3 && !canasta; --c) {
        if (c != 8 && view(QStringLiteral("jugadoresEnCanasta"), {chain::AbiValue::number(1), chain::AbiValue::number(c)})
                .first().toNumber() == 0)
            canasta = c;
    }
    QVERIFY(canasta > 0);
    const quint64 bloque = call(QStringLiteral("eth_blockNumber")).toString().toULongLong(nullptr, 16);
    const QString hash = pay(w, keyring, 1);
    QVERIFY(enterDirectly(w, hash, 1, canasta));
    const int numero = int(view(QStringLiteral("numeroDeJugador"),
                                {chain::AbiValue::address(*chain::parseAddress(w.publicAddress)), chain::AbiValue::number(1),
                                 chain::AbiValue::number(canasta)})
                               .first()
                               .toNumber());
    QCOMPARE(numero, 1);
    // The baskets screen hands on the entry's block and round (given in the first row; in the
    // second neither is known, and the screen reads the round from the wallet's entries).
    (void)bloque;
    const LogPosition entry = entryLog(w.publicAddress, 1, canasta);
    const qint64 round = view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(1), chain::AbiValue::number(canasta)})[2]
                             .toNumber()
                             .convert_to<qint64>();
    const QString bloqueEntrada = QString::number(refuse ? 0 : entry.block);
    const QString indice = refuse ? QString() : QStringLiteral(", ronda: %1").arg(round);

    m_app = std::make_unique<AppFixture>(QSize(450, 750), &m_clock);
    QVERIFY(m_app->ready);
    QFile abi(QStringLiteral(":/assets/contract_abi.json"));
    QVERIFY(abi.open(QIODevice::ReadOnly));
    const QString abiLiteral =
        QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromUtf8(abi.readAll())}).toJson(QJsonDocument::Compact));
    m_app->eval(QStringLiteral("Nav.replaceAll(Qt.createComponent(\"qrc:/Zumbelo/Incubadora/Incubadora.qml\"), "
                               "{rpcUrl: \"%1\", contractAddress: \"%2\", contractAbi: %7[0], nido: 1, canasta: %3, "
                               "numeroJugador: %4, bloqueEntrada: %5%8, walletAddress: \"%6\"})")
                    .arg(rpcUrl(), contractAddress())
                    .arg(canasta)
                    .arg(numero)
                    .arg(bloqueEntrada)
                    .arg(w.publicAddress)
                    .arg(abiLiteral, indice));
    QCOMPARE(m_app->top()->objectName(), QStringLiteral("incubadoraScreen"));
    QObject *state = m_app->top()->findChild<QObject *>(QStringLiteral("incubadoraState"));
    QVERIFY(state);
    QCOMPARE(state->property("bloqueEntrada").toLongLong(), bloqueEntrada.toLongLong());
    QCOMPARE(state->property("ronda").toLongLong(), refuse ? qint64(-1) : round);
    QCOMPARE(text(QStringLiteral("nidoCanastaTitulo")), QStringLiteral("Nido 1 - Canasta %1").arg(canasta));

    // The notice first; "Entendido" without the tick closes it for this screen only.
    if (!refuse) {
        QVERIFY(pumpUntil([&] { return shown(QStringLiteral("avisoIncubadora")); }, 5000));
        shot(QStringLiteral("incubadora-aviso"));
        QQuickItem *entendido = in(m_app->top(), QStringLiteral("entendidoButton"));
        entendido->forceActiveFocus();
        m_app->key(Qt::Key_Return);
    }
    QVERIFY(pumpUntil([&] { return !shown(QStringLiteral("avisoIncubadora")); }, 10000));

    // Polling: one of ten, the visible countdown, the player's egg.
    QVERIFY(pumpUntil([&] { return text(QStringLiteral("participantesTexto")).endsWith(QStringLiteral("1/10")); }));
    QCOMPARE(text(QStringLiteral("miNumeroTexto")), QStringLiteral("1"));
    QVERIFY(pumpUntil([&] { return shown(QStringLiteral("proximaActualizacion")); }, 10000));
    shot(QStringLiteral("incubadora-esperando"));

    // The back action asks; "Cancelar" stays.
    m_app->eval(QStringLiteral("Nav.back()"));
    QVERIFY(pumpUntil([&] { return m_app->find(QStringLiteral("salirIncubadoraDialog")) != nullptr; }, 5000));
    shot(QStringLiteral("incubadora-salir"));
    m_app->key(Qt::Key_Escape);
    QTest::qWait(300);
    QCOMPARE(m_app->top()->objectName(), QStringLiteral("incubadoraScreen"));

    // The bots fill the basket: the next read starts the sending-eggs phase.
    fill(1, canasta, 10);
    QVERIFY(pumpUntil([&] { return shown(QStringLiteral("faseEnviandoHuevosTexto")); }));
    QVERIFY(text(QStringLiteral("faseEnviandoHuevosTexto")).contains(QStringLiteral("Cargando huevos en la incubadora")));
    QVERIFY(shown(QStringLiteral("vrfTexto")));
    animationMoves(QStringLiteral("incubadora"));
    shot(QStringLiteral("incubadora-fase1"));

    // Another window takes the focus: the winner will come while the game's window is not active.
    QWindow elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    elsewhere.requestActivate();
    QVERIFY(QTest::qWaitFor([&] { return !m_app->window->isActive(); }, 5000));
    QSignalSpy sent(&incubadora::notificadorGanador(), &desktop::DesktopNotifier::sent);
    QSignalSpy activated(&incubadora::notificadorGanador(), &desktop::DesktopNotifier::activated);

    // The oracle draws; the live event shows the winner under the running phase, and says when
    // the winner is this player, with the prize (nest 1: ten entries of 0.01 BNB, 90 %).
    const QJsonObject drawn = draw(1, canasta, ganador, refuse);
    QVERIFY(pumpUntil([&] { return shown(QStringLiteral("ganadorFueTexto")); }, 60000, 100ms));
    QVERIFY(text(QStringLiteral("ganadorFueTexto")).contains(QStringLiteral("El ganador fue el Nº %1").arg(ganador)));
    QVERIFY(shown(QStringLiteral("miHuevo")));
    if (gano) {
        QVERIFY(pumpUntil([&] { return text(QStringLiteral("ganasteTexto")) == QStringLiteral("🎉 ¡Ganaste 0.09 BNB!"); },
                          20000, 100ms));
        QVERIFY(shown(QStringLiteral("ganasteTexto")));
    } else {
        QVERIFY(!shown(QStringLiteral("ganasteTexto")));
    }

    // The desktop notification, once; its action brings the game's window back.
    QVERIFY(pumpUntil([&] { return sent.size() > 0; }, 20000, 100ms));
    QCOMPARE(m_server.summaries,
             QStringList{gano ? QStringLiteral("¡Ganaste 0.09 BNB!")
                              : QStringLiteral("🏆 Canasta %1 del Nido 1: ganó el Nº 4").arg(canasta)});
    QDBusMessage action = QDBusMessage::createSignal(desktop::DesktopNotifier::kPath, desktop::DesktopNotifier::kInterface,
                                                     QStringLiteral("ActionInvoked"));
    action << sent.first().first().toUInt() << QStringLiteral("default");
    QVERIFY(m_serverBus.send(action));
    QVERIFY(pumpUntil([&] { return activated.size() == 1; }, 10000, 100ms));
    QVERIFY(QTest::qWaitFor([&] { return m_app->window->isActive(); }, 5000));
    shot(gano ? QStringLiteral("incubadora-ganaste-fase1") : QStringLiteral("incubadora-ganador-fase1"));

    QVERIFY(pumpUntil([&] { return shown(QStringLiteral("faseAbriendoHuevoTexto")); }));
    QVERIFY(!shown(QStringLiteral("vrfTexto")));
    animationMoves(QStringLiteral("abriendo-huevo"));
    shot(QStringLiteral("incubadora-fase2"));

    // After both phases: the winner highlighted, the cleaning block counting down.
    QVERIFY(pumpUntil([&] { return shown(QStringLiteral("ganadorDestacado")); }));
    QCOMPARE(text(QStringLiteral("numeroGanadorTexto")), QString::number(ganador));
    QCOMPARE(text(QStringLiteral("ganadorDestacadoTitulo")), gano ? QStringLiteral("🏆 ¡GANASTE!") : QStringLiteral("🏆 GANADOR"));
    QCOMPARE(shown(QStringLiteral("premioDestacadoTexto")), gano);
    if (gano)
        QCOMPARE(text(QStringLiteral("premioDestacadoTexto")), QStringLiteral("Premio: 0.09 BNB"));
    QVERIFY(shown(QStringLiteral("graciasTexto")));
    QVERIFY(!shown(QStringLiteral("miHuevo")));
    QVERIFY(text(QStringLiteral("saliendoTexto")).startsWith(QStringLiteral("Saliendo en ")));
    if (refuse) {
        // The winner refused: this player was refunded the nest's 0.01 BNB, and the exit
        // waits 30 s for the message to be read.
        QVERIFY(pumpUntil([&] { return shown(QStringLiteral("mensajePagos")); }, 30000, 100ms));
        QVERIFY2(text(QStringLiteral("mensajePagosTexto")).contains(QStringLiteral("0.01 BNB")),
                 qPrintable(text(QStringLiteral("mensajePagosTexto"))));
        QVERIFY(pumpUntil([&] { return text(QStringLiteral("saliendoTexto")).contains(QStringLiteral("en 2")); }, 10000, 100ms));
        shot(QStringLiteral("incubadora-reembolso"));
    } else {
        QVERIFY(!shown(QStringLiteral("mensajePagos")));
        shot(gano ? QStringLiteral("incubadora-ganaste") : QStringLiteral("incubadora-ganador"));
    }
    QCOMPARE(m_server.summaries.size(), 1);

    // Then a fresh nest screen is the only screen.
    QVERIFY(pumpUntil([&] { return m_app->top() && m_app->top()->objectName() == QStringLiteral("nidoScreen"); }, 60000));
    QCOMPARE(m_app->depth(), 1);
    Q_UNUSED(drawn);
    m_app.reset();
}

QTEST_MAIN(IncubadoraScreenTest)
#include "incubadora_screen_test.moc"

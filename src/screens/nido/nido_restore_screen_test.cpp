// The nest screen without a wallet, in the real window on the sandbox chain: "Restaurar
// billetera" opens a dialog that names a mistyped word's position and stays open, then takes the
// right phrase and shows the restored wallet; the first built-in endpoint is a port where nothing
// listens, so its failures bring up the hint naming the second one, and the switch is the
// player's press.
#include "app/testing/app_fixture.h"
#include "game/testing/devchain_support.h"
#include "screens/nido/nido_screen_state.h"

#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using zumbelo::testing::AppFixture;

namespace {

const QString kPhrase = QStringLiteral(
    "legal winner thank year wave sausage worth useful legal winner thank yellow");

quint16 deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

} // namespace

class NidoRestoreScreenTest : public QObject {
    Q_OBJECT
private slots:
    void restoreThenHint();
};

void NidoRestoreScreenTest::restoreThenHint()
{
    prepareToolkit();
    QTemporaryDir dir;
    auto cfg = AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    if (!cfg)
        QFAIL(qPrintable(cfg.errorText()));
    const QString dead = QStringLiteral("https://127.0.0.1:%1").arg(deadPort());
    cfg->defaultRpcUrls = {dead, rpcUrl()};
    cfg->keyringService = uniqueService("restore-screen");
    cfg->settingsFile = dir.filePath(QStringLiteral("prefs.conf"));
    AppConfig::setCurrent(*cfg);

    AppFixture app(QSize(450, 750));
    QVERIFY(app.ready);
    app.eval(QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    auto *state = app.window->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(state);
    QVERIFY(app.pumpUntil([&] { return !state->isLoading(); }, 20000));
    QVERIFY(!state->walletLoaded());
    QQuickItem *screen = app.top();
    QQuickItem *button = AppFixture::inTree(screen, QStringLiteral("restaurarButton"));
    QVERIFY(button && button->isVisible() && button->isEnabled());

    // A mistyped 4th word: named, the dialog stays open with what was typed.
    app.click(button);
    QObject *dialog = app.dialog(QStringLiteral("restaurarDialog"));
    QVERIFY(dialog);
    const QPointer<QObject> closing(dialog);   // gone once the dialog closes
    QQuickItem *field = AppFixture::inTree(dialog, QStringLiteral("restorePhrase"));
    QVERIFY(field);
    const QString typo = QString(kPhrase).replace(QStringLiteral(" year "), QStringLiteral(" yaer "));
    field->setProperty("text", typo);
    app.click(AppFixture::inTree(dialog, QStringLiteral("acceptButton")));
    QQuickItem *error = AppFixture::inTree(dialog, QStringLiteral("restoreError"));
    QVERIFY(app.pumpUntil([&] { return error->isVisible(); }, 5000));
    QVERIFY2(error->property("text").toString().contains(QLatin1String("4")), qPrintable(error->property("text").toString()));
    QVERIFY(!error->property("text").toString().contains(QLatin1String("yaer")));
    QVERIFY(AppFixture::inTree(dialog, QStringLiteral("restoreSuggestions"))->property("text").toString().contains(
        QLatin1String("year")));
    QCOMPARE(field->property("text").toString(), typo);
    app.shot(QStringLiteral("restaurar-billetera-error"));

    // The right phrase: the dialog closes and the wallet it gives is shown.
    field->setProperty("text", kPhrase);
    app.click(AppFixture::inTree(dialog, QStringLiteral("acceptButton")));
    QVERIFY(app.pumpUntil([&] { return state->walletLoaded(); }, 30000));
    const QString address = wallet::deriveAccount(kPhrase)->publicAddress;
    QCOMPARE(state->publicAddress(), address);
    QVERIFY(!button->isVisible());
    // The dialog gives the focus back as it closes; the hidden button does not keep it (the page
    // would jump to where it was).
    QVERIFY(app.pumpUntil([&] { return !closing || !closing->property("visible").toBool(); }, 5000));
    app.pumpUntil([] { return false; }, 500);
    QVERIFY(app.window->activeFocusItem() != button);

    // The dead endpoint's failures (prices, balance) bring up the hint for the sandbox one.
    QVERIFY(app.pumpUntil([&] { return !state->sugerenciaRpc().isEmpty(); }, 60000));
    QCOMPARE(state->sugerenciaRpc(), rpcUrl());
    QCOMPARE(state->selectedRpcUrl(), dead);   // only suggested
    QQuickItem *hint = AppFixture::inTree(screen, QStringLiteral("rpcSugerencia"));
    QVERIFY(hint && hint->isVisible());
    QVERIFY(AppFixture::inTree(screen, QStringLiteral("rpcSugerenciaTexto"))->property("text").toString().contains(rpcUrl()));
    auto *flick = screen->property("scrollFlickable").value<QQuickItem *>();
    QVERIFY(flick);
    app.shot(QStringLiteral("rpc-sugerido"), [&] {
        const QPointF at = hint->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0));
        flick->setProperty("contentY", qMax(0.0, at.y() - 200));
    });

    // The player's press switches; the hint goes once the new endpoint answers.
    QQuickItem *use = AppFixture::inTree(screen, QStringLiteral("usarRpcSugeridoButton"));
    QVERIFY(use && use->isVisible());
    const QPointF at = use->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0));
    flick->setProperty("contentY", qMax(0.0, at.y() - 200));
    QVERIFY(app.pumpUntil([&] {
        const QPointF p = use->mapToScene(QPointF(use->width() / 2, use->height() / 2));
        return p.y() > 0 && p.y() < app.window->height();
    }, 5000));
    app.click(use);
    QVERIFY(app.pumpUntil([&] { return state->selectedRpcUrl() == rpcUrl(); }, 10000));
}

QTEST_MAIN(NidoRestoreScreenTest)
#include "nido_restore_screen_test.moc"

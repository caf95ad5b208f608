// The nest screen's QML against its state: what is shown, enabled and hidden, and the
// dialogs of the endpoint settings, driven through the screen's own controls. Runs on the
// test session's keyring with loopback endpoints where nothing answers.
#include "app/qml_setup.h"
#include "core/config.h"
#include "screens/nido/nido_screen_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;

namespace {

// Searches the tree of visual children depth first and returns the first visible match, or null.
// QQuickItem::isVisible is false as soon as a parent is hidden, so an item in a hidden section
// counts as absent. A hidden match does not end the search: its children and siblings are still
// tried.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Any item (visible or not) with that name.
QQuickItem *findAny(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findAny(child, name))
            return found;
    }
    return nullptr;
}

// Sends the keys to the window, which passes them to the item with active focus. The caller must
// therefore call forceActiveFocus() on the field first.
void type(QWindow *w, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(w, *c);
}

bool shown(QQuickItem *root, const QString &name) { return findItem(root, name) != nullptr; }

// Emits the button's clicked signal directly, with no mouse event, so the button need not be
// scrolled into view. An emitted signal would also run the handler of a disabled button, which is
// why the enabled state is checked first.
void click(QQuickItem *button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QMetaObject::invokeMethod(button, "clicked");
}

} // namespace

// Each test gets its own engine, window and screen from init(), and cleanup() destroys them. Only
// the temporary directory and the base configuration last for the whole run.
class NidoScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void withoutWalletThenCreated();
    void protectedBoxes();
    void addAndDeleteThroughDialogs();

private:
    // Dialogs and the title rows lie outside the nest screen's own item, so they are looked up
    // from here and the page's controls from m_screen.
    QQuickItem *root() const { return m_window->contentItem(); }
    QQuickItem *m_screen = nullptr;
    nido::NidoScreenState *m_state = nullptr;
    QQuickWindow *m_window = nullptr;
    // Owns the loaded QML objects. The raw pointers above point into them and are valid only until
    // the engine is reset.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QTemporaryDir m_dir;
    AppConfig m_config;
};

void NidoScreenTest::initTestCase()
{
    prepareToolkit();
    // The server is there only to obtain a port number. It closes when this function returns, so
    // the nine endpoint addresses built from that port have no listener during the tests.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    m_config = AppConfig::mainnet();
    m_config.contractAddress = QStringLiteral("0x5fbdb2315678afecb367f032d93f642f64180aa3");   // the nests need one
    m_config.defaultRpcUrls.clear();
    for (int i = 1; i <= 9; ++i)
        m_config.defaultRpcUrls.append(QStringLiteral("https://127.0.0.1:%1/n%2").arg(s.serverPort()).arg(i));
}

void NidoScreenTest::init()
{
    // Numbers the tests so that none finds the wallet or the endpoint list of the one before: the
    // second test uses a keyring service ending in -2 and prefs-2.conf. The process id keeps
    // simultaneous runs apart in the keyring.
    static int n = 0;
    ++n;
    m_config.keyringService = QStringLiteral("zumbelo-nido-screen-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
    m_config.settingsFile = m_dir.filePath(QStringLiteral("prefs-%1.conf").arg(n));
    // Must come before the QML loads, because the screen's state takes its keyring service,
    // settings file and contract address from the current configuration.
    AppConfig::setCurrent(m_config);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    prepareQmlEngine(*m_engine);
    m_engine->load(QUrl(QString::fromLatin1(kAppRootUrl)));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    m_window->resize(450, 750);
    m_window->show();
    // Evaluated in the window's own context, where the name Nav resolves. The result is the screen
    // that was pushed.
    QQmlExpression push(qmlContext(m_window), m_window,
                        QStringLiteral("Nav.push(Qt.createComponent(\"qrc:/Zumbelo/Nido/NidoScreen.qml\"))"));
    m_screen = qobject_cast<QQuickItem *>(push.evaluate().value<QObject *>());
    QVERIFY(m_screen);
    m_state = m_screen->findChild<nido::NidoScreenState *>(QStringLiteral("nidoState"));
    QVERIFY(m_state);
    // Opening is asynchronous. Without waiting for both the wallet load and the client, the tests
    // would check a screen that is still changing.
    QVERIFY(QTest::qWaitFor([&] { return !m_state->isLoading() && m_state->hasChainClient(); }, 20000));
}

void NidoScreenTest::cleanup()
{
    // Destroys the window with the screen and its state, so the two pointers below are cleared
    // right after it.
    m_engine.reset();
    m_screen = nullptr;
    m_state = nullptr;
}

void NidoScreenTest::withoutWalletThenCreated()
{
    QVERIFY(!shown(m_screen, QStringLiteral("walletSection")));
    QVERIFY(!shown(root(), QStringLiteral("titleRows")));
    // The nest buttons are visible without a wallet but disabled. The empty first label lets the
    // nest number index the array directly: nest 2 reads "Nido Cripto 2 (0.020 BNB)". These are
    // the built-in prices, as no contract answers here.
    for (int i = 1; i <= 3; ++i) {
        QQuickItem *b = findItem(m_screen, QStringLiteral("nidoButton%1").arg(i));
        QVERIFY(b);
        QVERIFY(!b->isEnabled());
        static const char *const labels[] = {"", "Nido Cripto 1 (0.010 BNB)", "Nido Cripto 2 (0.020 BNB)",
                                             "Nido Cripto 3 (0.030 BNB)"};
        QCOMPARE(b->property("text").toString(), QString::fromUtf8(labels[i]));
    }
    QVERIFY(!shown(m_screen, QStringLiteral("addedRpcs")));

    click(findItem(m_screen, QStringLiteral("generarButton")));
    QVERIFY(QTest::qWaitFor([&] { return m_state->walletLoaded(); }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return shown(m_screen, QStringLiteral("walletSection")); }, 2000));
    // With a wallet loaded the create button is disabled and the nests become usable.
    QVERIFY(!findItem(m_screen, QStringLiteral("generarButton"))->isEnabled());
    QVERIFY(findItem(m_screen, QStringLiteral("nidoButton2"))->isEnabled());
    QVERIFY(shown(root(), QStringLiteral("titleRows")));
    // No endpoint answers, so the balance stays unfetched and the text shows dashes instead of a
    // number.
    QCOMPARE(findItem(root(), QStringLiteral("balanceText"))->property("text").toString(), QStringLiteral("Balance: --"));
    QCOMPARE(findItem(root(), QStringLiteral("contractText"))->property("text").toString(),
             QStringLiteral("Contrato: ") + nido::shortText(m_config.contractAddress));

    // The copy buttons copy the whole text.
    click(findItem(m_screen, QStringLiteral("addressBoxCopy")));
    QCOMPARE(QGuiApplication::clipboard()->text(), m_state->publicAddress());
    click(findItem(root(), QStringLiteral("copyContractButton")));
    QCOMPARE(QGuiApplication::clipboard()->text(), m_config.contractAddress);
    // The state's messages reach the window's message bar.
    QCOMPARE(findItem(root(), QStringLiteral("messageBarText"))->property("text").toString(),
             QStringLiteral("Contrato copiado al portapapeles"));
}

void NidoScreenTest::protectedBoxes()
{
    click(findItem(m_screen, QStringLiteral("generarButton")));
    QVERIFY(QTest::qWaitFor([&] { return shown(m_screen, QStringLiteral("walletSection")); }, 20000));
    for (const QString &box : {QStringLiteral("mnemonicBox"), QStringLiteral("privateKeyBox")}) {
        // The value item is hidden at this point, so only findAny can return it. The toggle is
        // visible from the start.
        QQuickItem *value = findAny(m_screen, box + QStringLiteral("Value"));
        QQuickItem *toggle = findItem(m_screen, box + QStringLiteral("Toggle"));
        QVERIFY(value && toggle);
        QVERIFY(!value->isVisible());
        QVERIFY(value->property("text").toString().isEmpty());   // the secret is not even laid out
        QVERIFY(!shown(m_screen, box + QStringLiteral("Copy")));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Ver"));
        click(toggle);
        QVERIFY(value->isVisible());
        // Read from the keyring once shown.
        QVERIFY(QTest::qWaitFor([&] { return !value->property("text").toString().isEmpty(); }, 15000));
        // The expected text is read from the state after the wait, because the state holds the
        // phrase and the key only while they are shown.
        QCOMPARE(value->property("text").toString(),
                 box == QStringLiteral("mnemonicBox") ? m_state->mnemonic() : m_state->privateKey());
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Ocultar"));
        QVERIFY(shown(m_screen, box + QStringLiteral("Copy")));
        click(toggle);
        QVERIFY(!value->isVisible());
    }
}

void NidoScreenTest::addAndDeleteThroughDialogs()
{
    click(findItem(m_screen, QStringLiteral("agregarRpcButton")));
    QVERIFY(QTest::qWaitFor([&] { return shown(root(), QStringLiteral("rpcUrlField")); }, 2000));
    auto *url = findItem(root(), QStringLiteral("rpcUrlField"));
    auto *chainId = findItem(root(), QStringLiteral("rpcChainIdField"));
    QVERIFY(url && chainId);

    // A refused entry leaves the dialog open with the texts as typed.
    url->forceActiveFocus();
    // The chain id is still empty, so saving must be refused. The two trailing slashes also show
    // that the typed text is kept as it is until an entry is accepted.
    type(m_window, "https://127.0.0.1:9/mio//");
    QCOMPARE(m_state->addUrlText(), QStringLiteral("https://127.0.0.1:9/mio//"));
    click(findItem(root(), QStringLiteral("guardarButton")));
    // A dialog that stays open gives no event to wait for. The pause leaves time for a wrongly
    // accepted entry to close it before the check.
    QTest::qWait(100);
    QVERIFY(shown(root(), QStringLiteral("rpcUrlField")));
    QCOMPARE(url->property("text").toString(), QStringLiteral("https://127.0.0.1:9/mio//"));

    chainId->forceActiveFocus();
    type(m_window, "56");
    click(findItem(root(), QStringLiteral("guardarButton")));
    QVERIFY(QTest::qWaitFor([&] { return !shown(root(), QStringLiteral("rpcUrlField")); }, 2000));
    // Nine built-in endpoints plus the added one. The new entry is also selected, and its address
    // is now normalized: "/mio//" has become "/mio".
    QCOMPARE(m_state->rpcList().size(), 10);
    QVERIFY(QTest::qWaitFor([&] { return shown(m_screen, QStringLiteral("addedRpcs")); }, 2000));
    QCOMPARE(findItem(m_screen, QStringLiteral("rpcCombo"))->property("displayText").toString(),
             QStringLiteral("https://127.0.0.1:9/mio"));

    // Delete: "Cancelar" keeps it, "Eliminar" removes it and the section goes.
    click(findItem(m_screen, QStringLiteral("deleteRpc9")));
    QVERIFY(QTest::qWaitFor([&] { return shown(root(), QStringLiteral("acceptButton")); }, 2000));
    click(findItem(root(), QStringLiteral("rejectButton")));
    // Waits until the first confirmation is gone. Otherwise the next search for acceptButton could
    // find the closing dialog instead of the new one.
    QVERIFY(QTest::qWaitFor([&] { return !shown(root(), QStringLiteral("acceptButton")); }, 2000));
    QCOMPARE(m_state->rpcList().size(), 10);
    click(findItem(m_screen, QStringLiteral("deleteRpc9")));
    QVERIFY(QTest::qWaitFor([&] { return shown(root(), QStringLiteral("acceptButton")); }, 2000));
    click(findItem(root(), QStringLiteral("acceptButton")));
    QVERIFY(QTest::qWaitFor([&] { return m_state->rpcList().size() == 9; }, 2000));
    QVERIFY(QTest::qWaitFor([&] { return !shown(m_screen, QStringLiteral("addedRpcs")); }, 2000));
    // The deleted endpoint was the selected one, so the selection must fall back to the first
    // built-in endpoint.
    QCOMPARE(m_state->selectedRpcUrl(), m_config.defaultRpcUrls.first());
}

QTEST_MAIN(NidoScreenTest)
#include "nido_screen_test.moc"

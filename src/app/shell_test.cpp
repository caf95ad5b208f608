// The shell as the screens use it: navigation stack, back action, message bar, dialogs and the
// window's preparation, on the real application root.

#include "app/qml_setup.h"
#include "app/shell/window_preparation.h"
#include "app/testing/app_fixture.h"
#include "core/config.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using zumbelo::testing::AppFixture;

namespace {
// A holder for what a dialog finished with: `probe.result`, found by objectName "probe".
const char *kWithProbe = R"((function() {
    const probe = Qt.createQmlObject('import QtQml; QtObject { objectName: "probe"; property var result; property var dialog }', Nav.stack)
    %1
})())";
// A QML expression rather than a statement, so it can stand as the argument of Nav.push() or
// Nav.replaceAll(). %1 becomes the objectName the tests look for, and %2 must be the bare word
// true or false. `backs` counts the back requests the screen receives, which shows that a request
// arrived even when the stack did not change.
const char *kTestScreen = R"(Qt.createQmlObject('
    import Zumbelo
    ZScreen {
        property int backs: 0
        objectName: "%1"
        interceptBack: %2
        onBackRequested: backs++
    }', Nav.stack))";
}

// Each test builds its own AppFixture, so no navigation state passes from one to the next. What
// they share is the process-wide AppConfig set in initTestCase() and m_dir, which holds the
// preferences file and so has to last as long as the tests run.
class ShellTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Evaluates the push, then reads the top of the stack, so it relies on Nav.push() changing the
    // current screen before eval() returns. If the push fails, the result is the screen that was
    // on top before. The caller does not own the returned object.
    QObject *pushTestScreen(AppFixture &app, const QString &name, bool intercept)
    {
        // The inner arg() fills in the screen's name and flag first, then the finished source goes
        // into the push call. The flag is passed as text because it becomes part of QML source.
        app.eval(QStringLiteral("Nav.push(%1)").arg(QString::fromLatin1(kTestScreen).arg(name, intercept ? QStringLiteral("true") : QStringLiteral("false"))));
        return app.top();
    }

private slots:
    // Qt Test runs this once before the other slots. The offline profile has to be current before
    // a fixture loads the application root.
    void initTestCase()
    {
        prepareToolkit();
        QVERIFY(m_dir.isValid());
        zumbelo::testing::useOfflineProfile(m_dir.filePath(QStringLiteral("prefs.conf")));
    }

    void startsWithTheHomeScreenAlone()
    {
        AppFixture app;
        QVERIFY(app.ready);
        QCOMPARE(app.depth(), 1);
        QCOMPARE(app.top()->objectName(), QStringLiteral("homeScreen"));
        QCOMPARE(app.window->title(), QStringLiteral("Zumbelo 2.5"));
        // The player's profile makes no banner at all.
        QQuickItem *banner = app.item(QStringLiteral("sandboxBanner"));
        // Either form passes: no banner item at all, or one that exists but is hidden.
        QVERIFY(!banner || !banner->isVisible());
    }

    void sandboxProfileIsShownOnTheWindow()
    {
        // A copy, not a reference, so the original values survive setCurrent() and can be put back
        // at the end.
        const AppConfig before = AppConfig::current();
        AppConfig sandbox = before;
        sandbox.sandbox = true;
        AppConfig::setCurrent(sandbox);
        {
            // The profile is switched before the fixture loads the root, and the inner block
            // destroys the fixture before the saved profile returns. The window therefore lives
            // entirely under the sandbox profile.
            AppFixture app;
            QVERIFY(app.window->title().startsWith(QStringLiteral("Zumbelo 2.5 — SANDBOX")));
            QQuickItem *banner = app.item(QStringLiteral("sandboxBanner"));
            QVERIFY(banner && banner->isVisible() && banner->height() > 0);
        }
        AppConfig::setCurrent(before);
    }

    void pushPopAndBackButton()
    {
        AppFixture app;
        QObject *a = pushTestScreen(app, QStringLiteral("a"), false);
        QCOMPARE(a->objectName(), QStringLiteral("a"));
        QCOMPARE(app.depth(), 2);
        // The title bar's back button exists only above the bottom screen.
        QQuickItem *back = a->findChild<QQuickItem *>(QStringLiteral("backButton"));
        QVERIFY(back && back->isVisible());
        app.click(back);
        QCOMPARE(app.depth(), 1);
        QCOMPARE(app.top()->objectName(), QStringLiteral("homeScreen"));

        // Back on the bottom screen does nothing.
        app.eval(QStringLiteral("Nav.back()"));
        QCOMPARE(app.depth(), 1);
        // pop() is held to the same limit as back(): at depth 1 both leave the last screen in
        // place.
        app.eval(QStringLiteral("Nav.pop()"));
        QCOMPARE(app.depth(), 1);
    }

    // With interceptBack set, a back action only reaches the screen as backRequested. The button
    // and the shortcut each add one, so `backs` is 2 while the depth stays 2. A direct Nav.pop()
    // is not intercepted and brings the depth to 1.
    void interceptedBackStaysUntilTheScreenPops()
    {
        AppFixture app;
        QObject *a = pushTestScreen(app, QStringLiteral("a"), true);
        app.click(a->findChild<QQuickItem *>(QStringLiteral("backButton")));
        app.key(Qt::Key_Left, Qt::AltModifier);   // the keyboard's back action
        QCOMPARE(a->property("backs").toInt(), 2);
        QCOMPARE(app.depth(), 2);
        app.eval(QStringLiteral("Nav.pop()"));
        QCOMPARE(app.depth(), 1);
    }

    void replaceAllLeavesOneScreen()
    {
        AppFixture app;
        pushTestScreen(app, QStringLiteral("a"), false);
        pushTestScreen(app, QStringLiteral("b"), false);
        QCOMPARE(app.depth(), 3);
        // QPointer turns null when the item is destroyed, which is how the test sees the home
        // screen go. A plain pointer would dangle instead.
        QPointer<QQuickItem> home = app.item(QStringLiteral("homeScreen"));
        QVERIFY(home);
        app.eval(QStringLiteral("Nav.replaceAll(%1)").arg(QString::fromLatin1(kTestScreen).arg(QStringLiteral("c"), QStringLiteral("false"))));
        QCOMPARE(app.depth(), 1);
        QCOMPARE(app.top()->objectName(), QStringLiteral("c"));
        // The home screen is gone for good, and the new bottom screen has no back button.
        QTRY_VERIFY(!home);
        // The button item still exists on a bottom screen and is merely hidden, so the check is on
        // visibility and not on a null pointer.
        QVERIFY(!app.top()->findChild<QQuickItem *>(QStringLiteral("backButton"))->isVisible());
    }

    void messageBarThroughTheUiClock_data()
    {
        // `call` is the source to evaluate and `ms` how long the bar should stay. The first row
        // passes no duration, so it pins the default.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("ms");
        QTest::newRow("default 4 s") << QStringLiteral("Nav.showMessage('Copiado al portapapeles')") << 4000;
        QTest::newRow("2 s") << QStringLiteral("Nav.showMessage('Copiado al portapapeles', 2000)") << 2000;
        QTest::newRow("5 s") << QStringLiteral("Nav.showMessage('Copiado al portapapeles', 5000)") << 5000;
    }

    void messageBarThroughTheUiClock()
    {
        QFETCH(QString, call);
        QFETCH(int, ms);
        // Declared before the fixture so that it is destroyed after it: the fixture's destructor
        // detaches the UI clock while this object is still alive.
        ManualClock clock;
        AppFixture app({450, 750}, &clock);
        QQuickItem *bar = app.item(QStringLiteral("messageBar"));
        QVERIFY(bar && !bar->isVisible());
        app.eval(call);
        QVERIFY(bar->isVisible());
        QCOMPARE(app.find(QStringLiteral("messageBarText"))->property("text").toString(),
                 QStringLiteral("Copiado al portapapeles"));
        // Stops one millisecond short of the limit, then steps onto it. For the 2000 row the bar
        // must be visible at 1999 and hidden at 2000, which real time could not check so exactly.
        clock.advance(Millis(ms - 1));
        QVERIFY(bar->isVisible());
        clock.advance(Millis(1));
        QVERIFY(!bar->isVisible());
    }

    // The text font has a plain glyph for "⚠"; the bar must still draw it with the colour
    // emoji font, as the dialogs do. The bar itself is grey on black.
    void messageBarDrawsEmojiInColour_data()
    {
        // The row without emoji is the control: it shows that the bar and its plain text alone do
        // not count as coloured.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("colour");
        QTest::newRow("warning sign") << QStringLiteral("⚠️ Este RPC ya está agregado.") << true;
        QTest::newRow("after line breaks")
            << QStringLiteral("La transacción fue enviada.\n\n⚠️ No vuelvas a pagar por ahora.") << true;
        QTest::newRow("no emoji") << QStringLiteral("Copiado al portapapeles") << false;
    }

    void messageBarDrawsEmojiInColour()
    {
        QFETCH(QString, text);
        QFETCH(bool, colour);
        // Never advanced here, so the bar cannot time out while the test waits and grabs the
        // window.
        ManualClock clock;
        AppFixture app({450, 750}, &clock);
        QQuickItem *bar = app.item(QStringLiteral("messageBar"));
        QVERIFY(bar);
        // The text as a JavaScript string literal: a JSON array of one, its brackets dropped.
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        // JSON escaping keeps quotes and line breaks valid inside the call: the array ["a\n\nb"]
        // loses its brackets and leaves "a\n\nb", with the breaks still written as escapes.
        app.eval(QStringLiteral("Nav.showMessage(%1)").arg(literal));
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(app.find(QStringLiteral("messageBarText"))->property("text").toString(), text);
        // Scene coordinates serve directly as pixel positions in the grabbed image, which holds at
        // a device pixel ratio of 1. toAlignedRect() rounds outwards, so no edge pixel of the bar
        // is lost.
        const QRectF area = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        const QImage image = bar->window()->grabWindow().copy(area.toAlignedRect());
        // Counts strongly saturated pixels. Greys, black and white have saturation 0 on a scale up
        // to 255, so plain text drawn in them adds nothing.
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).hsvSaturation() > 100)
                    ++coloured;
        // Works in both directions: 21 coloured pixels count as emoji and 20 do not, so a few
        // stray pixels cannot pass for a glyph.
        QCOMPARE(coloured > 20, colour);
        // Comes after the count because shot() may resize the window. The tag "warning sign" gives
        // the name message-bar-warning-sign.
        app.shot(QStringLiteral("message-bar-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    void confirmDialogResults_data()
    {
        // Results are compared as text so that refusing ("false") stays distinct from dismissing
        // without an answer ("undefined").
        QTest::addColumn<QString>("action");   // accept, reject, escape, outside
        QTest::addColumn<QString>("result");
        QTest::newRow("accept") << "accept" << "true";
        QTest::newRow("reject") << "reject" << "false";
        QTest::newRow("escape") << "escape" << "undefined";
        QTest::newRow("click outside") << "outside" << "undefined";
    }

    void confirmDialogResults()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        AppFixture app;
        // The call is placed inside kWithProbe's function, so the callback can reach `probe`.
        // String(r) turns an undefined answer into the word "undefined", which differs from the
        // empty text read when the callback has not run.
        app.eval(QString::fromLatin1(kWithProbe).arg(QStringLiteral(
            "Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/ConfirmDialog.qml'),"
            " {objectName: 'ask', title: '¿Eliminar?', text: 'Se borrará', acceptText: 'Eliminar',"
            "  rejectText: 'Cancelar'}, function(r) { probe.result = String(r) })")));
        QPointer<QObject> dialog = app.find(QStringLiteral("ask"));
        QVERIFY(dialog);
        // Input waits until the dialog has finished opening, so that clicks and keys reach it.
        QTRY_VERIFY(dialog->property("opened").toBool());
        if (action == QLatin1String("accept"))
            app.click(dialog->findChild<QQuickItem *>(QStringLiteral("acceptButton")));
        else if (action == QLatin1String("reject"))
            app.click(dialog->findChild<QQuickItem *>(QStringLiteral("rejectButton")));
        else if (action == QLatin1String("escape"))
            app.key(Qt::Key_Escape);
        else
            app.clickAt(QPoint(3, 3));
        QTRY_COMPARE(app.find(QStringLiteral("probe"))->property("result").toString(), result);
        QTRY_VERIFY(!dialog);   // destroyed after closing
    }

    void nonDismissibleDialogIgnoresEscapeAndOutsideClicks()
    {
        AppFixture app;
        // Gives the back action something to close. On the home screen alone the depth would stay
        // the same anyway and the later check would prove nothing.
        pushTestScreen(app, QStringLiteral("a"), false);
        app.eval(QString::fromLatin1(kWithProbe).arg(QStringLiteral(
            "probe.dialog = Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/ProgressDialog.qml'),"
            " {objectName: 'busy', text: 'Procesando pago...'}, function(r) { probe.result = String(r) })")));
        QObject *dialog = app.find(QStringLiteral("busy"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        app.key(Qt::Key_Escape);
        app.clickAt(QPoint(3, 3));
        // Nor can the back action close the screen beneath it meanwhile.
        app.key(Qt::Key_Left, Qt::AltModifier);
        // That nothing happens cannot be polled for, so a fixed wait gives a wrongly started close
        // time to show.
        QTest::qWait(300);
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(app.depth(), 2);
        // Ends the dialog from code, with the value the callback should receive. The argument is a
        // QVariant because an untyped QML function parameter is exposed to C++ as one.
        QMetaObject::invokeMethod(dialog, "finish", Q_ARG(QVariant, QStringLiteral("listo")));
        QTRY_COMPARE(app.find(QStringLiteral("probe"))->property("result").toString(),
                     QStringLiteral("listo"));
    }

    void formDialogReturnsTheTexts()
    {
        AppFixture app;
        // The validator returns an empty string to accept and an error text to refuse.
        // JSON.stringify lets the test compare the whole list of texts, in field order, as one
        // string.
        app.eval(QString::fromLatin1(kWithProbe).arg(QStringLiteral(
            "Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/FormDialog.qml'),"
            " {objectName: 'form', title: 'Agregar RPC', acceptText: 'Agregar',"
            "  fields: [{hint: 'URL'}, {hint: 'Chain ID', text: '56'}],"
            "  validator: function(v) { return v[0].length ? '' : 'Falta la URL' } },"
            " function(r) { probe.result = JSON.stringify(r) })")));
        QObject *dialog = app.find(QStringLiteral("form"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *accept = dialog->findChild<QQuickItem *>(QStringLiteral("acceptButton"));
        app.click(accept);   // empty URL: stays open with the validator's text
        QCOMPARE(dialog->findChild<QObject *>(QStringLiteral("formError"))->property("text").toString(),
                 QStringLiteral("Falta la URL"));
        QVERIFY(dialog->property("visible").toBool());
        QQuickItem *url = AppFixture::inTree(dialog, QStringLiteral("field0"));
        QVERIFY(url);
        url->setProperty("text", QStringLiteral("https://127.0.0.1:8545"));
        app.click(accept);
        // The second text is the preset "56", returned although the test never touched that field.
        QTRY_COMPARE(app.find(QStringLiteral("probe"))->property("result").toString(),
                     QStringLiteral("[\"https://127.0.0.1:8545\",\"56\"]"));
    }

    void windowPreparation_data()
    {
        QTest::addColumn<int>("states");
        QTest::newRow("normal") << int(Qt::WindowNoState);
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("minimised") << int(Qt::WindowMinimized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
        QTest::newRow("full screen and maximised") << int(Qt::WindowFullScreen | Qt::WindowMaximized);
    }

    // Loads the root in an engine of its own, because AppFixture resizes and shows the window
    // itself and would hide what prepareWindow() does.
    void windowPreparation()
    {
        QFETCH(int, states);
        QQmlApplicationEngine engine;
        prepareQmlEngine(engine);
        engine.load(QUrl(QString::fromLatin1(kAppRootUrl)));
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(!window->isVisible());   // hidden until prepared
        // Wrong in both directions, wider than 450 and lower than the minimum height of 500, so
        // the size check cannot pass by chance.
        window->resize(1000, 300);
        window->setWindowStates(Qt::WindowStates(states));

        prepareWindow(window, QStringLiteral("Zumbelo 2.5"));
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(window->size(), QSize(450, 750));
        QCOMPARE(window->minimumSize(), QSize(380, 500));
        QCOMPARE(window->title(), QStringLiteral("Zumbelo 2.5"));
        const QRect area = window->screen()->availableGeometry();
        // Centred across the available area but never left of its edge: a width of 800 gives an
        // offset of 175, while 400 gives -25, raised to 0.
        QCOMPARE(window->x(), area.x() + std::max(0, (area.width() - 450) / 2));

        window->close();
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"

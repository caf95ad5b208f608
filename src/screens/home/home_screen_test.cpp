// The home screen's terms gate, on the real application root: start state, ticking and
// unticking, the dialogs leaving it alone, and the way to the nest screen and back.

#include "app/testing/app_fixture.h"
#include "screens/home/home_screen_state.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using zumbelo::testing::AppFixture;

namespace {
// Checks that the button to the nest screen follows the terms box and nothing else. One
// data-driven test feeds setTermsAccepted() directly; the others start an AppFixture, click or
// press keys, and mostly end in checkGate(), which compares everything the gate draws. Dialogs and
// screens are held in QPointers, so a test can tell that they were destroyed and not just hidden.
// The texts and colours below are written out separately from the application, so a change there
// must be repeated here.
const QString kLocked = QStringLiteral("Debes aceptar los Términos y Condiciones para poder jugar");
const QString kOpen = QStringLiteral("✅ Términos aceptados. Ya puedes entrar al juego.");
const QColor kYellow(QStringLiteral("#FFEB3B"));
const QColor kGreen(QStringLiteral("#4CAF50"));
const QColor kWhite(Qt::white);
} // namespace

class HomeScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The gate as drawn: box, button, its text colour, status line and its colour.
    static void checkGate(const AppFixture &app, bool accepted)
    {
        QCOMPARE(app.find(QStringLiteral("termsCheckBox"))->property("checked").toBool(), accepted);
        QQuickItem *enter = app.item(QStringLiteral("enterButton"));
        QCOMPARE(enter->isEnabled(), accepted);
        // The button's label is its contentItem, and the text colour is set on that item, not on
        // the button.
        const QObject *enterLabel = enter->property("contentItem").value<QObject *>();
        // Yellow means opposite things in the two places: on the button it marks the open gate, on
        // the status line the locked one. When accepted, the button text is yellow and the status
        // green; otherwise they are white and yellow.
        QCOMPARE(enterLabel->property("color").value<QColor>(), accepted ? kYellow : kWhite);
        const QObject *status = app.find(QStringLiteral("termsStatus"));
        QCOMPARE(status->property("text").toString(), accepted ? kOpen : kLocked);
        QCOMPARE(status->property("color").value<QColor>(), accepted ? kGreen : kYellow);
    }

private slots:
    void initTestCase()
    {
        prepareToolkit();
        // The folder is a member of the test object, so the preferences file given to the offline
        // profile stays in place for all the tests.
        QVERIFY(m_dir.isValid());
        // The nest screen opened from here connects and reads the keyring: keep it offline.
        zumbelo::testing::useOfflineProfile(m_dir.filePath(QStringLiteral("prefs.conf")));
    }

    void stateTakesOnlyTrueAsAccepted_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        // An invalid QVariant is what a QML undefined arrives as. The null row differs from it:
        // that variant is valid but holds a null pointer.
        QTest::newRow("undefined") << QVariant() << false;
        QTest::newRow("null") << QVariant::fromValue(nullptr) << false;
    }

    void stateTakesOnlyTrueAsAccepted()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        // Each value is tried from both starting states, so a value that counts as false must also
        // clear an earlier tick.
        for (bool before : {false, true}) {
            HomeScreenState state;
            QVERIFY(!state.termsAccepted());
            state.setTermsAccepted(before);
            // Created after the starting state is set, so that change is not counted. From true,
            // an undefined value gives one signal; from false it changes nothing and gives none.
            QSignalSpy spy(&state, &HomeScreenState::termsAcceptedChanged);
            state.setTermsAccepted(value);
            QCOMPARE(state.termsAccepted(), accepted);
            QCOMPARE(spy.count(), before == accepted ? 0 : 1);
            QCOMPARE(state.statusText(), accepted ? kOpen : kLocked);
        }
    }

    void everyStartIsUnticked()
    {
        // Two starts are needed: the first leaves the box ticked, and the second shows that the
        // tick was not kept anywhere.
        for (int start = 0; start < 2; ++start) {
            AppFixture app;
            QVERIFY(app.ready);
            checkGate(app, false);
            // A click on the disabled button goes nowhere.
            app.click(app.item(QStringLiteral("enterButton")));
            QCOMPARE(app.depth(), 1);
            // Tick it before the next start: the next start must not remember.
            app.click(app.item(QStringLiteral("termsCheckBox")));
            checkGate(app, true);
        }
    }

    void tickingAndUnticking()
    {
        AppFixture app;
        QQuickItem *box = app.item(QStringLiteral("termsCheckBox"));
        // Four clicks end on unticked, so the Space key that follows must tick the box.
        for (bool expected : {true, false, true, false}) {
            app.click(box);
            checkGate(app, expected);
        }
        // The keyboard works the box too.
        box->forceActiveFocus();
        app.key(Qt::Key_Space);
        checkGate(app, true);
    }

    void termsDialogLeavesTheGateAsItWas_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("closeBy");   // button, escape, outside
        for (bool ticked : {false, true}) {
            for (const char *way : {"button", "escape", "outside"}) {
                // Gives six rows, two box states times three ways of closing, with names such as
                // "ticked, closed by escape".
                QTest::addRow("%s, closed by %s", ticked ? "ticked" : "unticked", way) << ticked << QString::fromLatin1(way);
            }
        }
    }

    void termsDialogLeavesTheGateAsItWas()
    {
        QFETCH(bool, ticked);
        QFETCH(QString, closeBy);
        AppFixture app;
        if (ticked)
            app.click(app.item(QStringLiteral("termsCheckBox")));

        app.click(app.item(QStringLiteral("viewTermsButton")));
        // A QPointer becomes null when its object is deleted. The check further down relies on
        // that to see that closing destroys the dialog.
        QPointer<QObject> dialog = app.find(QStringLiteral("terminosDialog"));
        QVERIFY(dialog);
        // opened turns true only when the opening transition is over. Input sent earlier could
        // reach a dialog that is still moving.
        QTRY_VERIFY(dialog->property("opened").toBool());
        // For the last way, the point (5, 5) is in the window's corner, outside the dialog.
        if (closeBy == QLatin1String("button"))
            app.click(dialog->findChild<QQuickItem *>(QStringLiteral("cerrarButton")));
        else if (closeBy == QLatin1String("escape"))
            app.key(Qt::Key_Escape);
        else
            app.clickAt(QPoint(5, 5));
        QTRY_VERIFY(!dialog);
        checkGate(app, ticked);
        QCOMPARE(app.depth(), 1);
    }

    void rulesDialogLeavesTheGateAsItWas()
    {
        AppFixture app;
        app.click(app.item(QStringLiteral("termsCheckBox")));
        // Opened through Nav directly, since the test is about the dialog's effect on the box and
        // not about the control that leads to it.
        app.eval(QStringLiteral("Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/Resources/ReglasJuegoDialog.qml'))"));
        QPointer<QObject> dialog = app.find(QStringLiteral("reglasJuegoDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        app.click(dialog->findChild<QQuickItem *>(QStringLiteral("entendidoButton")));
        QTRY_VERIFY(!dialog);
        checkGate(app, true);
    }

    void enteringAndComingBackKeepsTheBox()
    {
        AppFixture app;
        app.click(app.item(QStringLiteral("termsCheckBox")));
        app.click(app.item(QStringLiteral("enterButton")));
        QCOMPARE(app.depth(), 2);
        QPointer<QQuickItem> first = app.top();
        QCOMPARE(first->objectName(), QStringLiteral("nidoScreen"));

        app.click(first->findChild<QQuickItem *>(QStringLiteral("backButton")));
        QCOMPARE(app.depth(), 1);
        QTRY_VERIFY(!first);   // the nest screen is closed, not hidden
        // The home screen stayed below the nest screen on the stack, so its state object and the
        // tick survive. A new start, by contrast, begins unticked.
        checkGate(app, true);

        // Entering again opens a new nest screen.
        app.click(app.item(QStringLiteral("enterButton")));
        QCOMPARE(app.depth(), 2);
        QCOMPARE(app.top()->objectName(), QStringLiteral("nidoScreen"));
        // Leaves by the keyboard this time, so both ways back are covered: the screen's own button
        // and Alt+Left.
        app.key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(app.depth(), 1);
        checkGate(app, true);
    }

    // At the minimum window size everything of the home screen and of both dialogs can be
    // reached by scrolling, the closing buttons included.
    void everythingReachableAtTheMinimumSize_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QString>("buttonName");
        // For the home row nothing is opened: the screen itself stands in for the dialog, and its
        // footer for the closing button.
        QTest::newRow("home") << QString() << QStringLiteral("homeScreen") << QStringLiteral("footer");
        QTest::newRow("terms") << QStringLiteral("Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/Resources/TerminosDialog.qml'))")
                               << QStringLiteral("terminosDialog") << QStringLiteral("cerrarButton");
        QTest::newRow("rules") << QStringLiteral("Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/Resources/ReglasJuegoDialog.qml'))")
                               << QStringLiteral("reglasJuegoDialog") << QStringLiteral("entendidoButton");
    }

    void everythingReachableAtTheMinimumSize()
    {
        QFETCH(QString, open);
        QFETCH(QString, dialogName);
        QFETCH(QString, buttonName);
        // The smallest window size, 380 by 500. The limits further down are worked out from these
        // two numbers.
        AppFixture app({380, 500});
        if (!open.isEmpty())
            app.eval(open);
        QObject *holder = app.find(dialogName);
        QVERIFY(holder);
        if (!open.isEmpty()) {
            QTRY_VERIFY(holder->property("opened").toBool());
            // The dialog fits in the window.
            QVERIFY(holder->property("height").toReal() <= 500 - 2 * 20 + 0.5);
            QVERIFY(holder->property("width").toReal() <= 380 - 2 * 20 + 0.5);
        }
        QQuickItem *flick = nullptr;
        // The scrolling item is found by its class name, because QQuickFlickable has no public C++
        // header. The first one in the tree is taken.
        for (QQuickItem *i : holder->findChildren<QQuickItem *>()) {
            if (i->inherits("QQuickFlickable")) {
                flick = i;
                break;
            }
        }
        QVERIFY(flick);
        const qreal contentHeight = flick->property("contentHeight").toReal();
        // If the content fitted without scrolling, the checks below would pass without proving
        // anything.
        QVERIFY2(contentHeight > flick->height(), "the content should need scrolling at 380 × 500");
        // The furthest scroll position is the content height less the visible height: 900 of
        // content in a 400 view gives 500.
        flick->setProperty("contentY", contentHeight - flick->height());
        QTest::qWait(50);

        // The last part of the content and the closing button lie inside the window.
        QQuickItem *last = app.window->contentItem()->findChild<QQuickItem *>(buttonName);
        // findChild follows object ownership, not what is drawn inside what, so a dialog's button
        // may be found only from the dialog itself.
        if (!last)
            last = holder->findChild<QQuickItem *>(buttonName);
        QVERIFY(last);
        // Scene coordinates are window coordinates, so the scroll offset is already included and
        // the result can be compared with the window height of 500.
        const QRectF r = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
        QVERIFY2(r.top() >= 0 && r.bottom() <= 500 + 0.5,
                 qPrintable(QStringLiteral("%1 at %2..%3").arg(buttonName).arg(r.top()).arg(r.bottom())));
        // Nothing below the end of the text.
        QVERIFY(qAbs(flick->property("contentY").toReal() - (contentHeight - flick->height())) < 1);
    }
};

QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"

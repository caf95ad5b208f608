// Keyboard and screen reader over the real window: on every screen and dialog, each control that
// can be acted on has a name that says what it does and is reached by Tab; the pages scroll
// from the keys; the dialogs answer from the keyboard, at the press. Walks Qt's accessibility
// interface in-process, as a screen reader sees it through the platform bridge.
//
// Needs a Secret Service (scripts/lib/with-session): the nest screen makes a wallet.
#include "app/testing/app_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>

using namespace zumbelo;
using zumbelo::testing::AppFixture;

namespace {

const char *kContract = "0x5fbdb2315678afecb367f032d93f642f64180aa3";

bool isActionable(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ScrollBar:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

bool isInside(const QQuickItem *item, const QQuickItem *root)
{
    for (const QQuickItem *p = item; p; p = p->parentItem()) {
        if (p == root)
            return true;
    }
    return false;
}

// The item that holds a popup's content, or the item itself.
QQuickItem *rootItem(QObject *o)
{
    if (auto *item = qobject_cast<QQuickItem *>(o))
        return item;
    auto *content = o->property("contentItem").value<QQuickItem *>();
    return content ? content->parentItem() : nullptr;
}

struct Control {
    QPointer<QQuickItem> item;
    QAccessible::Role role;
    QString name;
};

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppFixture> m_app;

    // Controls made after the bridge came up announce themselves to it as a platform bridge
    // would have them do: the in-process equivalent of a screen reader attaching.
    void attach()
    {
        QAccessible::setActive(true);
        QTest::qWait(50);
    }

    // Every visible actionable control under `root`, as the accessibility tree lists it.
    QList<Control> controls(QObject *root)
    {
        attach();
        QQuickItem *top = rootItem(root);
        QList<Control> out;
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *iface) {
            if (!iface || !iface->isValid())
                return;
            auto *item = qobject_cast<QQuickItem *>(iface->object());
            const QAccessible::State st = iface->state();
            if (item && (!item->isVisible() || st.invisible))
                return;
            if (item && isActionable(iface->role()) && isInside(item, top))
                out.append({item, iface->role(), iface->text(QAccessible::Name)});
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(m_app->window));
        return out;
    }

    // Every visible item under `root` the accessibility tree lists, with its name: a name is
    // what a screen reader says, so none may carry markup (a rich-text label's tags or
    // entities). Checked on every screen and dialog audit() sees.
    void namesAreWithoutMarkup(QObject *root, const QString &what)
    {
        attach();
        QQuickItem *top = rootItem(root);
        static const QRegularExpression markup(
            QStringLiteral("<\\s*/?\\s*[A-Za-z][A-Za-z0-9]*(\\s[^<>]*)?/?\\s*>|&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z]+);"));
        int named = 0;
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *iface) {
            if (!iface || !iface->isValid())
                return;
            auto *item = qobject_cast<QQuickItem *>(iface->object());
            if (item && (!item->isVisible() || iface->state().invisible))
                return;
            if (item && isInside(item, top)) {
                const QString name = iface->text(QAccessible::Name);
                named += name.isEmpty() ? 0 : 1;
                [&] {
                    QVERIFY2(!name.contains(markup),
                             qPrintable(QStringLiteral("markup in the name of %1 (%2, role %3): %4")
                                            .arg(item->objectName(), what, QString::number(iface->role()), name)));
                }();
            }
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(m_app->window));
        [&] { QVERIFY2(named > 0, qPrintable(QStringLiteral("nothing named in ") + what)); }();
    }

    // Checks the controls under `root`: each named in words, each enabled one other than a
    // scroll bar reached by Tab from the first one (scroll bars scroll by the page's keys),
    // and no name of anything under it carrying markup. Returns the controls' names.
    QStringList audit(QObject *root, const QString &what)
    {
        namesAreWithoutMarkup(root, what);
        const QList<Control> found = controls(root);
        [&] { QVERIFY2(!found.isEmpty(), qPrintable(what)); }();
        QStringList names;
        QList<QQuickItem *> toReach;
        static const QRegularExpression words(QStringLiteral("\\p{L}{2,}"));
        for (const Control &c : found) {
            const QString where = QStringLiteral("%1: %2 in %3 (role %4, %5)")
                                      .arg(what, c.item->objectName(),
                                           c.item->parentItem() ? c.item->parentItem()->objectName() : QString(),
                                           QString::number(c.role), c.name);
            [&] { QVERIFY2(c.name.contains(words), qPrintable(QStringLiteral("no name in words: ") + where)); }();
            names.append(c.name);
            if (c.role != QAccessible::ScrollBar && c.item->isEnabled())
                toReach.append(c.item);
        }
        if (toReach.isEmpty())
            return names;

        toReach.first()->forceActiveFocus(Qt::TabFocusReason);
        QSet<QQuickItem *> reached;
        for (int i = 0; i < 3 * toReach.size() + 6; ++i) {
            if (QQuickItem *f = m_app->window->activeFocusItem()) {
                for (QQuickItem *c : std::as_const(toReach)) {
                    if (isInside(f, c))
                        reached.insert(c);
                }
            }
            m_app->key(Qt::Key_Tab);
        }
        for (QQuickItem *c : std::as_const(toReach)) {
            const QString where = QStringLiteral("%1: %2 \"%3\"").arg(what, c->objectName(), c->property("text").toString());
            [&] { QVERIFY2(reached.contains(c), qPrintable(QStringLiteral("not reached by Tab: ") + where)); }();
        }
        return names;
    }

    // With ZUMBELO_SHOTS_DIR set: the window at 450x750 and 380x500, saved as NAME-WxH.png.
    void look(const QString &name)
    {
        const QString dir = qEnvironmentVariable("ZUMBELO_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        const QSize before = m_app->window->size();
        for (const QSize size : {QSize(450, 750), QSize(380, 500)}) {
            m_app->window->resize(size);
            QTest::qWait(300);
            m_app->window->grabWindow().save(QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(size.width()).arg(size.height()));
        }
        m_app->window->resize(before);
        QTest::qWait(100);
    }

    QObject *waitDialog(const QString &name)
    {
        QObject *d = nullptr;
        QTest::qWaitFor([&] {
            d = m_app->find(name);
            return d && d->property("opened").toBool();
        }, 5000);
        return d && d->property("opened").toBool() ? d : nullptr;
    }
    bool gone(const QString &name)
    {
        return QTest::qWaitFor([&] {
            QObject *d = m_app->find(name);
            return !d || !d->property("visible").toBool();
        }, 5000);
    }
    QQuickItem *in(QObject *root, const QString &name) { return AppFixture::inTree(root, name); }
    void press(QQuickItem *control, Qt::Key key = Qt::Key_Return)
    {
        QVERIFY(control);
        control->forceActiveFocus(Qt::TabFocusReason);
        m_app->key(key);
    }

    // The nest screen with a wallet.
    QQuickItem *openNido()
    {
        press(m_app->item(QStringLiteral("termsCheckBox")), Qt::Key_Space);
        press(m_app->item(QStringLiteral("enterButton")));
        QQuickItem *nido = m_app->top();
        if (!nido || nido->objectName() != QStringLiteral("nidoScreen"))
            return nullptr;
        // A wallet of an earlier test function in this keyring is loaded; otherwise make one.
        QObject *state = nido->findChild<QObject *>(QStringLiteral("nidoState"));
        QQuickItem *generar = in(nido, QStringLiteral("generarButton"));
        if (!QTest::qWaitFor([&] { return generar->isEnabled() || state->property("walletLoaded").toBool(); }, 20000))
            return nullptr;
        if (!state->property("walletLoaded").toBool())
            press(generar);
        if (!QTest::qWaitFor([&] { return in(nido, QStringLiteral("walletSection"))->isVisible(); }, 20000))
            return nullptr;
        return nido;
    }

    // The baskets screen of nest 2 with its welcome notice put away.
    QQuickItem *openCanastas()
    {
        m_app->eval(QStringLiteral(
            "Nav.push(\"qrc:/Zumbelo/Canastas/CanastasScreen.qml\", {rpcUrl: \"https://127.0.0.1:9\", "
            "contractAddress: \"0x5fbdb2315678afecb367f032d93f642f64180aa3\", contractAbi: \"[]\", "
            "walletAddress: \"0x1111111111111111111111111111111111111111\", nido: 2, userId: \"u\", "
            "userIdSignature: \"0x00\", hashPago: \"0x%1\", chainId: 56})").arg(QString(64, QLatin1Char('a'))));
        QQuickItem *screen = m_app->top();
        if (!screen || screen->objectName() != QStringLiteral("canastasScreen"))
            return nullptr;
        return screen;
    }

    QQuickItem *openIncubadora()
    {
        m_app->eval(QStringLiteral(
            "Nav.push(\"qrc:/Zumbelo/Incubadora/Incubadora.qml\", {rpcUrl: \"https://127.0.0.1:9\", "
            "contractAddress: \"0x5fbdb2315678afecb367f032d93f642f64180aa3\", contractAbi: \"[]\", nido: 1, "
            "canasta: 3, numeroJugador: 7, bloqueEntrada: 1, walletAddress: \"0x1111111111111111111111111111111111111111\"})"));
        QQuickItem *screen = m_app->top();
        return screen && screen->objectName() == QStringLiteral("incubadoraScreen") ? screen : nullptr;
    }

private slots:
    void initTestCase()
    {
        prepareToolkit();
        QVERIFY(m_dir.isValid());
        zumbelo::testing::useOfflineProfile(m_dir.filePath(QStringLiteral("prefs.conf")));
        AppConfig config = AppConfig::current();
        config.contractAddress = QString::fromLatin1(kContract);
        AppConfig::setCurrent(config);
    }
    void init()
    {
        m_app = std::make_unique<AppFixture>();
        QVERIFY(m_app->ready);
    }
    void cleanup() { m_app.reset(); }

    void homeAndTerms()
    {
        audit(m_app->top(), QStringLiteral("home"));
        press(m_app->item(QStringLiteral("viewTermsButton")));
        QObject *terminos = waitDialog(QStringLiteral("terminosDialog"));
        QVERIFY(terminos);
        QVERIFY(audit(terminos, QStringLiteral("terms")).contains(QStringLiteral("Desplazar el texto")));
        m_app->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("terminosDialog")));
    }

    void nestScreenAndItsDialogs()
    {
        QQuickItem *nido = openNido();
        QVERIFY(nido);
        QStringList names = audit(nido, QStringLiteral("nest"));
        for (const char *n : {"Volver", "Ver frase de recuperación", "Ver clave privada", "Desplazar la página",
                              "Refrescar Balance", "Copiar contrato", "Copiar dirección pública", "Elegir RPC",
                              "Mostrar información importante"})
            QVERIFY2(names.contains(QString::fromUtf8(n)), n);
        QVERIFY(!names.contains(QStringLiteral("Ver")));   // the visible text alone says nothing

        // With both secrets shown, their buttons say what they hide and copy.
        press(in(nido, QStringLiteral("mnemonicBoxToggle")));
        press(in(nido, QStringLiteral("privateKeyBoxToggle")));
        QVERIFY(QTest::qWaitFor([&] { return in(nido, QStringLiteral("privateKeyBoxCopy"))->isVisible(); }, 15000));
        names = audit(nido, QStringLiteral("nest, secrets shown"));
        for (const char *n : {"Ocultar frase de recuperación", "Ocultar clave privada", "Copiar frase de recuperación",
                              "Copiar clave privada"})
            QVERIFY2(names.contains(QString::fromUtf8(n)), n);
        QCOMPARE(in(nido, QStringLiteral("mnemonicBoxToggle"))->property("text").toString(), QStringLiteral("Ocultar"));

        // The dialogs the screen opens itself.
        const struct {
            const char *button;
            const char *dialog;
        } opened[] = {
            {"infoImportanteButton", "infoImportanteDialog"},
            {"reglasButton", "reglasJuegoDialog"},
            {"agregarRpcButton", "agregarRpcDialog"},
        };
        for (const auto &o : opened) {
            press(in(nido, QLatin1String(o.button)));
            QObject *d = waitDialog(QLatin1String(o.dialog));
            QVERIFY2(d, o.dialog);
            audit(d, QLatin1String(o.dialog));
            m_app->key(Qt::Key_Escape);
            QVERIFY2(gone(QLatin1String(o.dialog)), o.dialog);
        }
        // The entry's dialogs, as the state asks for them.
        const struct {
            const char *call;
            const char *dialog;
        } asked[] = {
            {"openOpciones(1, 'Nido Cripto 1', 'Tienes un Hash sin usar', '0x%1')", "opcionesNidoDialog"},
            {"openConfirmarPago(1, 'Nido Cripto 1', '¿Pagar?\\n\\n⛽ Comisión máxima de red: 0.00030 BNB')",
             "confirmarPagoDialog"},
            {"openIngresarHash(1, '')", "ingresarHashDialog"},
            {"confirmDeleteRpc(0)", "eliminarRpcDialog"},
            // Last: closing it goes on to the baskets screen.
            {"openPagoConfirmado(1, '0x%1')", "pagoConfirmadoDialog"},
        };
        for (const auto &a : asked) {
            m_app->eval(QStringLiteral("Nav.currentScreen.")
                        + QString::fromUtf8(a.call).replace(QStringLiteral("%1"), QString(64, QLatin1Char('b'))));
            QObject *d = waitDialog(QLatin1String(a.dialog));
            QVERIFY2(d, a.dialog);
            audit(d, QLatin1String(a.dialog));
            QMetaObject::invokeMethod(d, "close");
            QVERIFY2(gone(QLatin1String(a.dialog)), a.dialog);
        }
    }

    // A build without a game contract says so in one line and offers no nest; with one, the
    // line is absent and the nests open once there is a wallet.
    void nestButtonsNeedAContract_data()
    {
        QTest::addColumn<QString>("contract");
        QTest::addColumn<bool>("configured");
        QTest::newRow("configured") << QString::fromLatin1(kContract) << true;
        QTest::newRow("none") << QStringLiteral("0x0000000000000000000000000000000000000000") << false;
    }
    void nestButtonsNeedAContract()
    {
        QFETCH(QString, contract);
        QFETCH(bool, configured);
        const AppConfig before = AppConfig::current();
        AppConfig config = before;
        config.contractAddress = contract;
        AppConfig::setCurrent(config);
        m_app = std::make_unique<AppFixture>();
        QQuickItem *nido = openNido();
        AppConfig::setCurrent(before);
        QVERIFY(nido);
        QQuickItem *line = in(nido, QStringLiteral("sinContratoTexto"));
        QVERIFY(line);
        QCOMPARE(line->isVisible(), !configured);
        QVERIFY(line->property("text").toString().contains(QStringLiteral("no tiene configurado el contrato del juego")));
        namesAreWithoutMarkup(nido, QStringLiteral("nest, contract %1").arg(configured ? "set" : "missing"));
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(in(nido, QStringLiteral("nidoButton%1").arg(n))->isEnabled(), configured);

        // With ZUMBELO_SHOTS_DIR set, the nests' part of the page is saved for a look.
        const QString dir = qEnvironmentVariable("ZUMBELO_SHOTS_DIR");
        if (!dir.isEmpty() && !configured) {
            QDir().mkpath(dir);
            for (const QSize size : {QSize(450, 750), QSize(380, 500)}) {
                m_app->window->resize(size);
                QTest::qWait(200);
                auto *flick = in(nido, QStringLiteral("nidoScroll"))->property("contentItem").value<QQuickItem *>();
                const qreal y = line->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
                flick->setProperty("contentY", std::min(y - 8, flick->property("contentHeight").toReal() - flick->height()));
                QTest::qWait(200);
                m_app->window->grabWindow().save(
                    QStringLiteral("%1/nido-sin-contrato-%2x%3.png").arg(dir).arg(size.width()).arg(size.height()));
            }
        }
    }

    // The phrase as its twelve numbered words, each whole on one line, and the key in groups
    // that break only between them, at the window's largest and smallest sizes.
    void secretsNeverBreakInsideAWord_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("450x750") << QSize(450, 750);
        QTest::newRow("380x500") << QSize(380, 500);
    }
    void secretsNeverBreakInsideAWord()
    {
        QFETCH(QSize, size);
        m_app->window->resize(size);
        QQuickItem *nido = openNido();
        QVERIFY(nido);
        QObject *state = nido->findChild<QObject *>(QStringLiteral("nidoState"));
        press(in(nido, QStringLiteral("mnemonicBoxToggle")));
        press(in(nido, QStringLiteral("privateKeyBoxToggle")));
        QVERIFY(QTest::qWaitFor([&] { return !state->property("privateKey").toString().isEmpty()
                                             && !state->property("mnemonic").toString().isEmpty(); }, 15000));
        QTest::qWait(100);

        const QStringList phrase = state->property("mnemonic").toString().split(QLatin1Char(' '));
        QCOMPARE(phrase.size(), 12);
        QQuickItem *grid = in(nido, QStringLiteral("mnemonicBoxWords"));
        QVERIFY(grid && grid->isVisible());
        QQuickItem *previous = nullptr;
        for (int i = 0; i < 12; ++i) {
            QQuickItem *cell = in(grid, QStringLiteral("palabra%1").arg(i + 1));
            QVERIFY(cell);
            QCOMPARE(cell->property("text").toString(), QStringLiteral("%1. %2").arg(i + 1).arg(phrase[i]));
            QCOMPARE(cell->property("lineCount").toInt(), 1);
            // Drawn whole: the text fits its cell, the cell fits the box.
            QVERIFY2(cell->property("contentWidth").toReal() <= cell->width() + 0.5, qPrintable(phrase[i]));
            const QPointF inGrid = cell->mapToItem(grid, QPointF(cell->width(), 0));
            QVERIFY(inGrid.x() <= grid->width() + 0.5);
            // Numbered in reading order: left to right, then down.
            if (previous) {
                const QPointF a = previous->mapToItem(grid, QPointF(0, 0));
                const QPointF b = cell->mapToItem(grid, QPointF(0, 0));
                QVERIFY(b.y() > a.y() || (b.y() == a.y() && b.x() > a.x()));
            }
            previous = cell;
        }

        QQuickItem *groups = in(nido, QStringLiteral("privateKeyBoxGroups"));
        QVERIFY(groups && groups->isVisible());
        const QString key = state->property("privateKey").toString();
        const QString shown = groups->property("text").toString();
        QCOMPARE(QString(shown).remove(QLatin1Char(' ')), key);
        const QStringList parts = shown.split(QLatin1Char(' '));
        QCOMPARE(parts.first(), QStringLiteral("0x"));
        QCOMPARE(parts.size(), 17);
        for (const QString &p : parts.mid(1))
            QCOMPARE(p.size(), 4);
        QVERIFY(groups->property("contentWidth").toReal() <= groups->width() + 0.5);
        QVERIFY(groups->property("lineCount").toInt() >= 2);   // it does wrap at these widths
    }

    void basketsScreenAndItsDialogs()
    {
        QQuickItem *screen = openCanastas();
        QVERIFY(screen);
        QObject *notice = waitDialog(QStringLiteral("bienvenidaNotice"));
        QVERIFY(notice);
        audit(notice, QStringLiteral("welcome notice"));
        press(in(notice, QStringLiteral("entendidoButton")));
        QVERIFY(gone(QStringLiteral("bienvenidaNotice")));
        const QStringList names = audit(screen, QStringLiteral("baskets"));
        QVERIFY(names.contains(QStringLiteral("Volver")));
        QVERIFY(names.contains(QStringLiteral("Desplazar la página")));
        QVERIFY(names.contains(QStringLiteral("Canasta 10, 0 de 10")));

        // The entry's confirmation with its fee line: Tab reaches both answers, Enter gives
        // the focused one, Escape answers no.
        QObject *confirm = m_app->find(QStringLiteral("confirmarCanastaDialog"));
        QVERIFY(confirm);
        // What the dialog answers, as the state receives it.
        connect(confirm, SIGNAL(finished(QVariant)), this, SLOT(recordAnswer(QVariant)));
        m_answers.clear();
        for (const Qt::Key last : {Qt::Key_Return, Qt::Key_Escape}) {
            confirm->setProperty("title", QStringLiteral("Canasta 3"));
            confirm->setProperty("text", QStringLiteral("Participantes: 4/10\n¿Deseas entrar a esta canasta?\n\n"
                                                        "⛽ Comisión máxima de red: 0.00090 BNB"));
            QMetaObject::invokeMethod(confirm, "open");
            QVERIFY(waitDialog(QStringLiteral("confirmarCanastaDialog")));
            audit(confirm, QStringLiteral("basket confirmation"));
            if (last == Qt::Key_Return)
                look(QStringLiteral("canastas-confirmacion"));
            in(confirm, QStringLiteral("entrarButton"))->forceActiveFocus(Qt::TabFocusReason);
            m_app->key(last);
            QVERIFY(gone(QStringLiteral("confirmarCanastaDialog")));
        }
        QCOMPARE(m_answers, (QVariantList{true, QVariant()}));

        // The entry's outcome dialogs: "Aceptar" has the keys; Enter or Escape closes them.
        for (const char *title : {"Entrada en proceso", "Comisión demasiado alta"}) {
            for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
                m_app->eval(QStringLiteral("Nav.currentScreen.mostrarDialogo('%1', 'Texto de prueba', '#1565C0')")
                                .arg(QString::fromUtf8(title)));
                QObject *d = waitDialog(QStringLiteral("mensajeDialog"));
                QVERIFY2(d, title);
                QCOMPARE(d->property("title").toString(), QString::fromUtf8(title));
                audit(d, QString::fromUtf8(title));
                if (k == Qt::Key_Return)
                    look(QStringLiteral("canastas-%1").arg(QString::fromUtf8(title).left(8).replace(QLatin1Char(' '), QLatin1Char('-'))));
                QQuickItem *aceptar = in(d, QStringLiteral("aceptarButton"));
                aceptar->forceActiveFocus(Qt::TabFocusReason);
                m_app->key(Qt::Key_Tab);   // one button: Tab stays on it
                QVERIFY(aceptar->hasActiveFocus());
                m_app->key(k);
                QVERIFY2(gone(QStringLiteral("mensajeDialog")), title);
            }
        }

        // The leave dialog.
        m_app->key(Qt::Key_Left, Qt::AltModifier);
        QObject *salir = waitDialog(QStringLiteral("salirDialog"));
        QVERIFY(salir);
        audit(salir, QStringLiteral("leave baskets"));
        m_app->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("salirDialog")));
    }

    void incubatorAndItsDialogs()
    {
        QQuickItem *screen = openIncubadora();
        QVERIFY(screen);
        QQuickItem *aviso = in(screen, QStringLiteral("avisoIncubadora"));
        QVERIFY(QTest::qWaitFor([&] { return aviso->isVisible(); }, 5000));
        audit(aviso, QStringLiteral("incubator notice"));
        press(in(aviso, QStringLiteral("entendidoButton")));
        QVERIFY(QTest::qWaitFor([&] { return !aviso->isVisible(); }, 5000));
        const QStringList names = audit(screen, QStringLiteral("incubator"));
        QVERIFY(names.contains(QStringLiteral("Volver")));
        QVERIFY(names.contains(QStringLiteral("Desplazar la página")));

        press(in(screen, QStringLiteral("infoIncubadoraButton")));
        QObject *info = waitDialog(QStringLiteral("infoIncubadoraDialog"));
        QVERIFY(info);
        audit(info, QStringLiteral("incubator information"));
        look(QStringLiteral("incubadora-info"));
        m_app->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("infoIncubadoraDialog")));

        m_app->key(Qt::Key_Left, Qt::AltModifier);
        QObject *salir = waitDialog(QStringLiteral("salirIncubadoraDialog"));
        QVERIFY(salir);
        audit(salir, QStringLiteral("leave incubator"));
        m_app->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("salirIncubadoraDialog")));
    }

    // PageDown and End scroll a page once a click on its text has put the focus there, also
    // after a dialog or notice took the focus away.
    void pagesScrollFromTheKeysAfterAClickOnTheirText_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("nest") << QStringLiteral("nido");
        QTest::newRow("baskets") << QStringLiteral("canastas");
    }
    void pagesScrollFromTheKeysAfterAClickOnTheirText()
    {
        QFETCH(QString, screen);
        m_app->window->resize(380, 500);
        QQuickItem *page = nullptr;
        QString scrollName;
        QString textName;
        if (screen == QLatin1String("nido")) {
            page = openNido();
            QVERIFY(page);
            // A dialog opened and closed takes the focus with it.
            press(in(page, QStringLiteral("reglasButton")));
            QVERIFY(waitDialog(QStringLiteral("reglasJuegoDialog")));
            m_app->key(Qt::Key_Escape);
            QVERIFY(gone(QStringLiteral("reglasJuegoDialog")));
            scrollName = QStringLiteral("nidoScroll");
            textName = QStringLiteral("introTitulo");
        } else {
            page = openCanastas();
            QVERIFY(page);
            QObject *notice = waitDialog(QStringLiteral("bienvenidaNotice"));
            QVERIFY(notice);
            m_app->click(in(notice, QStringLiteral("entendidoButton")));
            QVERIFY(gone(QStringLiteral("bienvenidaNotice")));
            scrollName = QStringLiteral("canastasScroll");
            textName = QStringLiteral("avisoFinalizado");
        }
        auto *flick = in(page, scrollName)->property("contentItem").value<QQuickItem *>();
        QVERIFY(flick);
        flick->setProperty("contentY", 0);
        QTest::qWait(50);
        QQuickItem *text = in(page, textName);
        QVERIFY(text);
        // Bring the text into view at the top and click on it.
        const qreal y = text->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        flick->setProperty("contentY", std::max(0.0, y - 4));
        QTest::qWait(50);
        const qreal before = flick->property("contentY").toReal();
        m_app->click(text);
        m_app->key(Qt::Key_PageDown);
        QTRY_VERIFY2(flick->property("contentY").toReal() > before + 100, qPrintable(screen));
        m_app->key(Qt::Key_End);
        const qreal last = flick->property("contentHeight").toReal() - flick->height();
        QTRY_COMPARE(flick->property("contentY").toReal(), last);
        m_app->key(Qt::Key_Home);
        QTRY_COMPARE(flick->property("contentY").toReal(), 0.0);
    }

    // A dialog's answer goes out at the press; its closing fade runs after.
    void dialogAnswersAtThePress()
    {
        m_app->eval(QStringLiteral(
            "(function() {"
            "  const probe = Qt.createQmlObject('import QtQml; QtObject { objectName: \"probe\"; property var result; "
            "    property bool visibleAtAnswer }', Nav.stack);"
            "  const d = Nav.openDialog(Qt.createComponent('qrc:/Zumbelo/ConfirmDialog.qml'),"
            "    {objectName: 'ask', title: '¿Salir?', acceptText: 'Salir'},"
            "    function(r) { probe.result = String(r); probe.visibleAtAnswer = d.visible });"
            "})()"));
        QPointer<QObject> dialog = waitDialog(QStringLiteral("ask"));
        QVERIFY(dialog);
        press(in(dialog, QStringLiteral("acceptButton")));
        QObject *probe = m_app->find(QStringLiteral("probe"));
        QCOMPARE(probe->property("result").toString(), QStringLiteral("true"));   // no wait at all
        QVERIFY(probe->property("visibleAtAnswer").toBool());
        QTRY_VERIFY(!dialog);   // and it is gone after its fade
    }

    // The incubator leaves (its exit countdown ran out) with its back and information dialogs
    // open: both go with it, nothing is left over the new nest screen, and nothing they would
    // still answer reaches the gone screen (the fixture fails on any QML error).
    void incubatorLeavesWithoutItsDialogs()
    {
        QQuickItem *screen = openIncubadora();
        QVERIFY(screen);
        QObject *state = screen->findChild<QObject *>(QStringLiteral("incubadoraState"));
        QQuickItem *aviso = in(screen, QStringLiteral("avisoIncubadora"));
        QVERIFY(QTest::qWaitFor([&] { return aviso->isVisible(); }, 5000));
        press(in(aviso, QStringLiteral("entendidoButton")));
        QVERIFY(QTest::qWaitFor([&] { return !aviso->isVisible(); }, 5000));

        press(in(screen, QStringLiteral("infoIncubadoraButton")));
        QPointer<QObject> info = waitDialog(QStringLiteral("infoIncubadoraDialog"));
        QVERIFY(info);
        m_app->eval(QStringLiteral("Nav.currentScreen.confirmarSalida()"));
        QPointer<QObject> salir = waitDialog(QStringLiteral("salirIncubadoraDialog"));
        QVERIFY(salir);

        QVERIFY(QMetaObject::invokeMethod(state, "salirAlNido"));
        look(QStringLiteral("incubadora-salida"));
        QVERIFY(m_app->top());
        QCOMPARE(m_app->top()->objectName(), QStringLiteral("nidoScreen"));
        QCOMPARE(m_app->depth(), 1);
        // Closed at once, not after a fade over the nest screen.
        QVERIFY(!info || !info->property("visible").toBool());
        QVERIFY(!salir || !salir->property("visible").toBool());
        QTRY_VERIFY(!info && !salir);
        // The nest screen has the keys and works.
        QVERIFY(m_app->top()->findChild<QObject *>(QStringLiteral("nidoState")));
        QTest::qWait(200);
    }

public slots:
    void recordAnswer(const QVariant &v) { m_answers.append(v); }

private:
    QVariantList m_answers;
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"

#include "app/qml_setup.h"

#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZumbeloPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_ResourcesPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_HomePlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_NidoPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_CanastasPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_IncubadoraPlugin)
Q_IMPORT_QML_PLUGIN(Zumbelo_SorteosPlugin)

namespace zumbelo {

void prepareToolkit()
{
    // The app's own texts are all Spanish; the locale only governs the toolkit's texts.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void prepareQmlEngine(QQmlEngine &engine) { engine.addImportPath(QStringLiteral("qrc:/")); }

} // namespace zumbelo

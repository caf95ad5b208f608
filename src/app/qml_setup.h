#pragma once
// Set-up shared by the app, the tests that load its QML and the screenshot tool.

class QQmlEngine;

namespace zumbelo {

// The dark Material style and the single en_US locale. Call before creating any QML engine.
void prepareToolkit();

// Makes the app's QML modules (static plugins, under qrc:/) importable by `engine`.
void prepareQmlEngine(QQmlEngine &engine);

// The root QML file: ZumbeloApp, an ApplicationWindow that stays hidden until prepared.
inline constexpr const char *kAppRootUrl = "qrc:/Zumbelo/App/ZumbeloApp.qml";

} // namespace zumbelo

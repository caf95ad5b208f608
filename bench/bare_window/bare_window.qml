import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 450
    height: 750
    color: "black"
    Material.theme: Material.Dark

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "🥚 Zumbelo 🥚"
            font.pixelSize: 32
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Entrar al juego"
        }
    }
}

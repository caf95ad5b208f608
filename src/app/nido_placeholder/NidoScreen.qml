import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo
import Zumbelo.Widgets

// Stand-in nest screen: a title bar with the back action and the footer.
ZScreen {
    id: screen
    objectName: "nidoScreen"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.gap
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: "¡Disfruta mi juego blockchain! 🎉"
            color: Theme.text
            font.pixelSize: 20
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
        Footer { Layout.fillWidth: true }
    }
}

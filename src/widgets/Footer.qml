import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The closing block of the home, nest, baskets and incubator screens: four short centred
// lines of small white text.
ColumnLayout {
    id: footer

    // Where the product lives on the web. Set the real address here before a release.
    readonly property string webAddress: "https://zumbelo.example"
    readonly property var lines: [
        "Creado por el desarrollador independiente de Zumbelo",
        "Juego descentralizado sobre BNB Smart Chain",
        webAddress,
        "© 2025 Zumbelo. Todos los derechos reservados."
    ]

    objectName: "footer"
    spacing: 4

    Repeater {
        model: footer.lines
        delegate: Label {
            required property string modelData
            Layout.fillWidth: true
            text: modelData
            color: Theme.text
            font.pixelSize: 12
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}

import QtQuick
import QtQuick.Controls
import Zumbelo

// The closing block of the home, nest, baskets and incubator screens: four short centred
// lines of small white text, as wide as the footer is made. A column, not a layout, so the home
// screen loads no layout types; its implicit width stays 0 and a layout gives it its width.
Item {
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
    implicitHeight: column.height

    Column {
        id: column
        width: footer.width
        spacing: 4

        Repeater {
            model: footer.lines
            delegate: Label {
                required property string modelData
                width: column.width
                text: modelData
                color: Theme.text
                font.pixelSize: 12
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The incubator screen of one basket entry. For now it shows the values it was opened with;
// the draw tracking comes next.
ZScreen {
    id: screen

    objectName: "incubadoraScreen"

    // The eight values from the baskets screen, in their order.
    property string rpcUrl
    property string contractAddress
    property string contractAbi
    property int nido
    property int canasta
    property int numeroJugador
    property int bloqueEntrada
    property string walletAddress

    readonly property var valores: [
        ["rpcUrl", rpcUrl],
        ["contractAddress", contractAddress],
        ["contractAbi", contractAbi.length > 0 ? contractAbi.length + " caracteres" : ""],
        ["nido", String(nido)],
        ["canasta", String(canasta)],
        ["numeroJugador", String(numeroJugador)],
        ["bloqueEntrada", String(bloqueEntrada)],
        ["walletAddress", walletAddress]
    ]

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: Theme.smallGap
            Label {
                Layout.fillWidth: true
                Layout.margins: Theme.gap
                text: "Incubadora: Nido Cripto " + screen.nido + ", Canasta " + screen.canasta
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Repeater {
                model: screen.valores
                delegate: Label {
                    required property var modelData
                    objectName: "valor_" + modelData[0]
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.gap
                    Layout.rightMargin: Theme.gap
                    text: modelData[0] + ": " + modelData[1]
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.WrapAnywhere
                }
            }
        }
    }
}

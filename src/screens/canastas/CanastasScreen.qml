import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The baskets screen of one nest. For now it shows the values it was opened with; the grid of
// baskets and the entry come next.
ZScreen {
    id: screen

    objectName: "canastasScreen"

    property string rpcUrl
    property string contractAddress
    property string contractAbi
    property string walletAddress
    property int nido
    property string userId
    property string userIdSignature
    property string hashPago
    property int chainId

    readonly property var valores: [
        ["rpcUrl", rpcUrl],
        ["contractAddress", contractAddress],
        ["contractAbi", contractAbi.length > 0 ? contractAbi.length + " caracteres" : ""],
        ["walletAddress", walletAddress],
        ["nido", String(nido)],
        ["userId", userId],
        ["userIdSignature", userIdSignature],
        ["hashPago", hashPago],
        ["chainId", String(chainId)]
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
                text: "Canastas del Nido Cripto " + screen.nido
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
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

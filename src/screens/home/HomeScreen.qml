import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo
import Zumbelo.Home
import Zumbelo.Widgets

// The first screen: title, greeting, the terms gate and the footer.
ZScreen {
    id: screen

    objectName: "homeScreen"
    showTitleBar: false
    scrollFlickable: scroll.contentItem

    HomeScreenState {
        id: home
        objectName: "homeState"
    }

    // By address, so the nest screen and the screens after it are compiled only when opened;
    // the terms dialog too, so nothing of it is loaded before the first frame.
    readonly property string nidoScreen: "qrc:/Zumbelo/Nido/NidoScreen.qml"
    readonly property string terminosDialog: "qrc:/Zumbelo/Resources/TerminosDialog.qml"

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical: ScrollBar {
            parent: scroll
            x: scroll.width - width
            y: scroll.topPadding
            height: scroll.availableHeight
            Accessible.name: "Desplazar la página"
        }
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            // centred vertically while it fits, scrolling from the top otherwise
            y: Math.max(0, (scroll.availableHeight - implicitHeight) / 2)
            width: scroll.availableWidth
            spacing: 0

            Item { Layout.preferredHeight: Theme.gap }

            Label {
                objectName: "homeTitle"
                Layout.fillWidth: true
                text: "🥚 Zumbelo 🥚"
                color: Theme.primary
                font.pixelSize: 28
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Label {
                objectName: "homeGreeting"
                Layout.fillWidth: true
                Layout.topMargin: Theme.gap
                Layout.leftMargin: Theme.gap
                Layout.rightMargin: Theme.gap
                text: "🎮 ¡Juego Blockchain Descentralizado!\n🏆 ¡90% para el ganador!\n¡¡Dale huevo!!"
                color: Theme.text
                font.pixelSize: 17
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            ZButton {
                id: enterButton
                objectName: "enterButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.largeGap
                Layout.preferredWidth: Math.max(140, Math.min(250, implicitWidth))
                Layout.minimumHeight: 50
                text: "Entrar al juego"
                enabled: home.canEnter
                textColor: Theme.primary
                disabledTextColor: Theme.text
                backgroundColor: Theme.surface
                borderColor: Theme.surfaceText
                onClicked: Nav.push(nidoScreen)
            }

            ZCheckBox {
                id: termsBox
                objectName: "termsCheckBox"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.gap
                Layout.maximumWidth: scroll.availableWidth - 2 * Theme.gap
                text: "Acepto los Términos y Condiciones"
                checked: home.termsAccepted
                onToggled: {
                    home.setTermsAccepted(checked)
                    checked = Qt.binding(() => home.termsAccepted)
                }
            }

            Label {
                objectName: "termsStatus"
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallGap
                Layout.leftMargin: Theme.gap
                Layout.rightMargin: Theme.gap
                text: home.statusText
                color: home.termsAccepted ? Theme.success : Theme.primary
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            ZButton {
                objectName: "viewTermsButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.gap
                Layout.preferredWidth: Math.min(250, scroll.availableWidth - 2 * Theme.gap)
                Layout.preferredHeight: 50
                text: "Ver Términos y Condiciones"
                fontSize: 14
                leftPadding: 8
                rightPadding: 8
                onClicked: Nav.openDialog(Qt.createComponent(terminosDialog))
            }

            Footer {
                Layout.fillWidth: true
                Layout.topMargin: Theme.largeGap
                Layout.leftMargin: Theme.gap
                Layout.rightMargin: Theme.gap
                Layout.bottomMargin: Theme.gap
            }
        }
    }
}

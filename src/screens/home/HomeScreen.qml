import QtQuick
import QtQuick.Controls
import Zumbelo
import Zumbelo.Home
import Zumbelo.Widgets

// The first screen: title, greeting, the terms gate and the footer. A column with the sizes set
// on each row and spacer items for the gaps, not a layout: the first frame loads no layout types.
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

        Column {
            id: column
            // centred vertically while it fits, scrolling from the top otherwise
            y: Math.max(0, (scroll.availableHeight - implicitHeight) / 2)
            width: scroll.availableWidth
            // the width inside the side margins
            readonly property real inner: width - 2 * Theme.gap

            Item { width: 1; height: Theme.gap }

            Label {
                objectName: "homeTitle"
                width: column.width
                text: "🥚 Zumbelo 🥚"
                color: Theme.primary
                font.pixelSize: 28
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Item { width: 1; height: Theme.gap }
            Label {
                objectName: "homeGreeting"
                x: Theme.gap
                width: column.inner
                text: "🎮 ¡Juego Blockchain Descentralizado!\n🏆 ¡90% para el ganador!\n¡¡Dale huevo!!"
                color: Theme.text
                font.pixelSize: 17
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Item { width: 1; height: Theme.largeGap }
            ZButton {
                id: enterButton
                objectName: "enterButton"
                x: Math.round((column.width - width) / 2)
                width: Math.max(140, Math.min(250, implicitWidth))
                height: Math.max(50, implicitHeight)
                text: "Entrar al juego"
                enabled: home.canEnter
                textColor: Theme.primary
                disabledTextColor: Theme.text
                backgroundColor: Theme.surface
                borderColor: Theme.surfaceText
                onClicked: Nav.push(nidoScreen)
            }

            Item { width: 1; height: Theme.gap }
            ZCheckBox {
                id: termsBox
                objectName: "termsCheckBox"
                x: Math.round((column.width - width) / 2)
                width: Math.min(implicitWidth, column.inner)
                text: "Acepto los Términos y Condiciones"
                checked: home.termsAccepted
                onToggled: {
                    home.setTermsAccepted(checked)
                    checked = Qt.binding(() => home.termsAccepted)
                }
            }

            Item { width: 1; height: Theme.smallGap }
            Label {
                objectName: "termsStatus"
                x: Theme.gap
                width: column.inner
                text: home.statusText
                color: home.termsAccepted ? Theme.success : Theme.primary
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Item { width: 1; height: Theme.gap }
            ZButton {
                objectName: "viewTermsButton"
                x: Math.round((column.width - width) / 2)
                width: Math.min(250, column.inner)
                height: 50
                text: "Ver Términos y Condiciones"
                fontSize: 14
                leftPadding: 8
                rightPadding: 8
                onClicked: Nav.openDialog(Qt.createComponent(terminosDialog))
            }

            Item { width: 1; height: Theme.largeGap }
            Footer {
                x: Theme.gap
                width: column.inner
            }
            Item { width: 1; height: Theme.gap }
        }
    }
}

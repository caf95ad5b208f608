import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zumbelo
import Zumbelo.Home

// The application root: the dark theme, the navigation stack with the home screen at its
// bottom, the message bar and, in the sandbox profile, a banner over every screen. It holds
// no state of the game. Hidden until the window preparation shows it.
ApplicationWindow {
    id: window

    objectName: "zumbeloWindow"
    visible: false
    width: 450
    height: 750
    minimumWidth: 380
    minimumHeight: 500
    title: AppProfile.windowTitle
    color: Theme.screenBackground

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.screenBackground
    Material.foreground: Theme.text

    MessageBarState {
        id: messageBar
        objectName: "messageBarState"
    }

    // Made only in the sandbox profile: a player's window has no banner to build.
    header: Loader {
        active: AppProfile.sandbox
        visible: active
        sourceComponent: Rectangle {
            objectName: "sandboxBanner"
            implicitHeight: bannerLabel.implicitHeight + 12
            color: "#B71C1C"
            Label {
                id: bannerLabel
                anchors.centerIn: parent
                width: parent.width - 16
                text: AppProfile.bannerText
                color: "white"
                font.pixelSize: 13
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        initialItem: homeScreen

        // Made by the stack, so replacing the whole stack destroys it.
        Component {
            id: homeScreen
            HomeScreen {}
        }
    }

    MessageBarView {
        state: messageBar
    }

    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: Nav.back()
    }

    Component.onCompleted: {
        Nav.stack = stack
        Nav.messageBar = messageBar
        Nav.overlay = window.Overlay.overlay
    }
}

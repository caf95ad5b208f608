import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The title bar of a ZScreen: "🥚 Zumbelo 🥚" in the screen's title colour, the back button
// whenever a screen lies beneath, and the screen's extra rows (`titleBarContent`) under them. Loaded by address from
// ZScreen only when the screen shows it, so a screen without one (the home screen, the first
// frame) loads none of its types.
ToolBar {
    id: bar

    required property Page page

    background: Rectangle {
        color: Theme.surface
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: "#333333"
        }
    }

    ColumnLayout {
        id: titleColumn
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            ToolButton {
                objectName: "backButton"
                visible: bar.page.StackView.index > 0
                text: "←"
                font.pixelSize: 22
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Volver"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: Nav.back()
            }
            Label {
                Layout.fillWidth: true
                objectName: "screenTitle"
                text: bar.page.title
                color: bar.page.titleColor
                font.pixelSize: 20
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                // keeps the title centred against the back button
                Layout.preferredWidth: 48
                visible: bar.page.StackView.index > 0
            }
        }
        // The rows the screen adds under its title (`titleBarContent`), made with the screen
        // and placed here.
        ColumnLayout {
            id: extraRows
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: children.length > 0 ? 8 : 0
            Component.onCompleted: {
                const rows = bar.page.titleBarContent
                for (let i = 0; i < rows.length; ++i)
                    rows[i].parent = extraRows
            }
        }
    }
}

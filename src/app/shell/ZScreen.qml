import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A screen on the navigation stack: black page with a title bar ("🥚 Zumbelo 🥚" and the back
// button whenever a screen lies beneath). Extra rows for the title bar go in `titleBarContent`.
// Set `interceptBack: true` and handle backRequested() to decide yourself what the back action
// does (e.g. ask first, then Nav.pop()).
Page {
    id: screen

    title: "🥚 Zumbelo 🥚"
    property bool showTitleBar: true
    property bool interceptBack: false
    property alias titleBarContent: extraRows.data

    signal backRequested()

    // The page's scrolling area: PageUp/PageDown/Home/End scroll it while the screen or any
    // control on it has the focus (keys the control does not use come up to the screen).
    property Flickable scrollFlickable: null
    focus: true
    Keys.onPressed: (event) => {
        const f = scrollFlickable
        if (!f)
            return
        const last = Math.max(0, f.contentHeight - f.height)
        if (event.key === Qt.Key_PageDown)
            f.contentY = Math.min(last, f.contentY + f.height * 0.9)
        else if (event.key === Qt.Key_PageUp)
            f.contentY = Math.max(0, f.contentY - f.height * 0.9)
        else if (event.key === Qt.Key_Home)
            f.contentY = 0
        else if (event.key === Qt.Key_End)
            f.contentY = last
        else
            return
        event.accepted = true
    }

    background: Rectangle { color: Theme.screenBackground }

    header: ToolBar {
        visible: screen.showTitleBar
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
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                ToolButton {
                    objectName: "backButton"
                    visible: screen.StackView.index > 0
                    text: "←"
                    font.pixelSize: 22
                    onClicked: Nav.back()
                }
                Label {
                    Layout.fillWidth: true
                    text: screen.title
                    color: Theme.text
                    font.pixelSize: 20
                    font.bold: true
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                }
                Item {
                    // keeps the title centred against the back button
                    Layout.preferredWidth: 48
                    visible: screen.StackView.index > 0
                }
            }
            ColumnLayout {
                id: extraRows
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: children.length > 0 ? 8 : 0
            }
        }
    }
}

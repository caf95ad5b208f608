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
    property color titleColor: Theme.text
    property alias titleBarContent: extraRows.data

    signal backRequested()

    // The page's scrolling area: PageUp/PageDown/Home/End scroll it while the screen or any
    // control on it has the focus (keys the control does not use come up to the screen).
    property Flickable scrollFlickable: null
    focus: true

    // Gives the page the keys unless the focus is already on the screen or a control of it
    // (for a click on the page's text).
    function focusPage() {
        let f = screen.Window.activeFocusItem
        while (f && f !== screen)
            f = f.parent
        if (!f)
            screen.forceActiveFocus()
    }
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

    // A control reached by Tab below or above the visible part of the page is scrolled into view.
    function revealFocus() {
        const f = scrollFlickable
        const item = screen.Window.activeFocusItem
        if (!f || !item || !screen.visible)
            return
        let p = item
        while (p && p !== f.contentItem)
            p = p.parent
        if (!p)
            return
        const y = item.mapToItem(f.contentItem, 0, 0).y
        const last = Math.max(0, f.contentHeight - f.height)
        if (y < f.contentY)
            f.contentY = Math.max(0, y - Theme.smallGap)
        else if (y + item.height > f.contentY + f.height)
            f.contentY = Math.min(last, y + item.height - f.height + Theme.smallGap)
    }
    Connections {
        target: screen.Window.window
        function onActiveFocusItemChanged() { screen.revealFocus() }
    }

    background: Rectangle { color: Theme.screenBackground }

    // The rows a screen adds under its title (`titleBarContent`). Held here and placed in the
    // title bar once it is made, so a screen without a title bar builds none of it.
    property ColumnLayout extraRowsLayout: ColumnLayout {
        id: extraRows
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: children.length > 0 ? 8 : 0
    }

    // Made only when shown: its title is text with colour emoji, whose layout is costly, and
    // the home screen (the first frame) has none.
    header: Loader {
        objectName: "titleBarLoader"
        active: screen.showTitleBar
        visible: active
        sourceComponent: ToolBar {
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
                        visible: screen.StackView.index > 0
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
                        text: screen.title
                        color: screen.titleColor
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
                Component.onCompleted: extraRows.parent = titleColumn
            }
        }
    }
}

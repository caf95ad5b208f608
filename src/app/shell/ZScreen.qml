import QtQuick
import QtQuick.Controls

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
    // Rows under the title, in the title bar (placed there once it is made).
    property list<Item> titleBarContent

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

    function focusHiddenAway() {
        const item = screen.Window.activeFocusItem
        if (!item || item.visible)
            return
        item.focus = false   // else the screen, a focus scope, hands the focus straight back to it
        screen.forceActiveFocus()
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
        // A control the page hid (a dialog's opener gone once its work was done gets the focus
        // back when the dialog closes): the keys go to the page, which stays where it is.
        if (!item.visible) {
            Qt.callLater(screen.focusHiddenAway)
            return
        }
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

    // Made only when shown: its title is text with colour emoji, whose layout is costly. Loaded by
    // address, so the home screen (the first frame), which has none, loads none of its types
    // (tool bar, tool button, layouts) either.
    header: Loader {
        objectName: "titleBarLoader"
        active: screen.showTitleBar
        visible: active
        Component.onCompleted: setSource("qrc:/Zumbelo/TitleBar.qml", { page: screen })
    }
}

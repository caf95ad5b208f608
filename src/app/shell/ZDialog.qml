import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A modal dialog of the app: black, framed, centred, at most the window less a margin, with
// an optional title, a body (the children) and a row of buttons (`buttons`). It finishes
// with a value through finish(value): the answer goes out at once, at the press, and the
// closing fade runs after it. Closing it otherwise (Escape, a click outside, close())
// finishes it with undefined. A dialog with `dismissible: false` ignores Escape and clicks
// outside; only its own code closes it.
Popup {
    id: dialog

    property string title
    property color titleColor: Theme.text
    property int titleSize: 20
    property color borderColor: Theme.surfaceText
    property int borderWidth: 1
    property bool dismissible: true
    property int maxWidth: 560
    default property alias content: body.data
    property alias buttons: buttonRow.data

    // Emitted once per opening: at finish(value) with that value, before the closing fade;
    // or, when the dialog closes any other way, with undefined once it has closed.
    signal finished(var result)

    // Set by Nav.openDialog: the dialog destroys itself once it has closed.
    property bool destroyOnClose: false
    property bool _answered: false

    function finish(result) {
        if (_answered)
            return
        _answered = true
        finished(result)
        close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    width: parent ? Math.min(maxWidth, parent.width - 2 * Theme.dialogMargin) : maxWidth
    height: parent ? Math.min(implicitHeight, parent.height - 2 * Theme.dialogMargin) : implicitHeight
    padding: 16

    Overlay.modal: Rectangle { color: "#B3000000" }

    background: Rectangle {
        color: Theme.surface
        border.color: dialog.borderColor
        border.width: dialog.borderWidth
        radius: 4
    }

    contentItem: ColumnLayout {
        spacing: Theme.gap

        Label {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            visible: dialog.title.length > 0
            text: dialog.title
            color: dialog.titleColor
            font.pixelSize: dialog.titleSize
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Theme.smallGap
        }

        // One row of buttons, or one column of full-width buttons when the row would not fit.
        GridLayout {
            id: buttonRow
            readonly property real rowWidth: {
                let w = 0
                for (let i = 0; i < children.length; ++i)
                    w += children[i].implicitWidth
                return w + Math.max(0, children.length - 1) * columnSpacing
            }
            readonly property bool stacked: rowWidth > dialog.availableWidth
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: stacked
            visible: children.length > 0
            columns: stacked ? 1 : Math.max(1, children.length)
            columnSpacing: Theme.gap
            rowSpacing: Theme.smallGap
            onStackedChanged: {
                for (let i = 0; i < children.length; ++i)
                    children[i].Layout.fillWidth = stacked
            }
        }
    }

    onAboutToShow: _answered = false
    onClosed: {
        if (!_answered) {
            _answered = true
            finished(undefined)
        }
        if (destroyOnClose)
            destroy()
    }
}

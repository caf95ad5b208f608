import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An operation under way: a spinner and a text; not dismissible, so the player cannot start a
// second such operation meanwhile. Its owner closes it with finish(value) or close().
ZDialog {
    id: dialog

    property string text
    dismissible: false

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.gap
        BusyIndicator {
            running: dialog.visible
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
        }
        Label {
            objectName: "progressText"
            Layout.fillWidth: true
            text: dialog.text
            color: Theme.text
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
    }
}

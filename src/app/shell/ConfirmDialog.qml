import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// A question with two answers: finishes with true (accept), false (reject) or undefined
// (dismissed by Escape or a click outside, when dismissible).
ZDialog {
    id: dialog

    property string text
    property string acceptText: "Aceptar"
    property string rejectText: "Cancelar"
    property color acceptColor: Theme.primary

    Label {
        objectName: "confirmText"
        Layout.fillWidth: true
        text: EmojiText.rich(dialog.text)
        Accessible.name: dialog.text
        textFormat: Text.RichText
        color: Theme.text
        font.pixelSize: 15
        wrapMode: Text.Wrap
    }

    buttons: [
        ZButton {
            objectName: "rejectButton"
            text: dialog.rejectText
            onClicked: dialog.finish(false)
        },
        ZButton {
            objectName: "acceptButton"
            text: dialog.acceptText
            textColor: dialog.acceptColor
            onClicked: dialog.finish(true)
        }
    ]
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// A title, a scrolling text and one closing button; finishes with true when the button
// closes it, undefined when dismissed.
ZDialog {
    id: dialog

    property string text
    property string closeText: "Cerrar"
    property int textSize: 14
    property int textAlignment: Text.AlignJustify
    property bool textBold: false

    ScrollText {
        objectName: "infoText"
        text: EmojiText.rich(dialog.text)
        plainText: dialog.text
        textFormat: Text.RichText
        textFont.pixelSize: dialog.textSize
        textFont.bold: dialog.textBold
        textAlignment: dialog.textAlignment
    }

    buttons: ZButton {
        objectName: "closeButton"
        text: dialog.closeText
        textColor: Theme.primary
        onClicked: dialog.finish(true)
    }
}

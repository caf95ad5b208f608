import QtQuick
import QtQuick.Controls
import Zumbelo

// Draws a MessageBarState at the bottom of its parent.
Rectangle {
    id: bar

    required property MessageBarState state

    objectName: "messageBar"
    visible: state.shown
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 8
    height: message.implicitHeight + 28
    radius: 4
    color: Theme.messageBarBackground
    z: 100

    // The bar's text as said, for readers of the item; the label beside draws it with the
    // emoji that the text font also carries ("⚠️") in colour, as the dialogs do.
    Item {
        id: message
        objectName: "messageBarText"
        readonly property string text: bar.state.text
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        implicitHeight: label.implicitHeight
        height: implicitHeight

        Label {
            id: label
            width: parent.width
            readonly property bool emoji: message.text.indexOf("\uFE0F") >= 0
            text: emoji ? EmojiText.rich(message.text) : message.text
            textFormat: emoji ? Text.RichText : Text.PlainText
            Accessible.name: message.text
            color: Theme.messageBarText
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }
}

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
    height: label.implicitHeight + 28
    radius: 4
    color: Theme.messageBarBackground
    z: 100

    Label {
        id: label
        objectName: "messageBarText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        text: bar.state.text
        color: Theme.messageBarText
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}

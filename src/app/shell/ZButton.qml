import QtQuick
import QtQuick.Controls

// A flat framed button: its colours do not change when it is disabled unless told so.
Button {
    id: button

    property color textColor: Theme.text
    property color disabledTextColor: textColor
    property color backgroundColor: Theme.surface
    property color borderColor: Theme.surfaceText
    property int borderWidth: 1
    property int fontSize: 16

    implicitHeight: Math.max(50, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 16
    rightPadding: 16

    contentItem: Label {
        text: button.text
        color: button.enabled ? button.textColor : button.disabledTextColor
        font.pixelSize: button.fontSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        color: button.down ? Qt.lighter(button.backgroundColor, 1.6) : button.backgroundColor
        border.color: button.borderColor
        border.width: button.borderWidth
        radius: 8
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: button.hovered && button.enabled ? 0.08 : 0
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Zumbelo

// A flat framed button: its colours do not change when it is disabled unless told so.
// Built on the template with the Material button's geometry (insets, padding) and its own
// content and background, so none of the style button's parts (shadow, ripple) is loaded.
T.Button {
    id: button

    property color textColor: Theme.text
    property color disabledTextColor: textColor
    property color backgroundColor: Theme.surface
    property color borderColor: Theme.surfaceText
    property int borderWidth: 1
    property int fontSize: 16

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(50, implicitContentHeight + topPadding + bottomPadding)
    topInset: 6
    bottomInset: 6
    padding: 12
    spacing: 6
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    // Space presses a focused button already; Enter does too.
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    leftPadding: 16
    rightPadding: 16

    // Emoji that the text font also carries (e.g. "ℹ️") need rich text to come out in colour.
    readonly property bool emojiLabel: text.indexOf("\uFE0F") >= 0

    contentItem: Label {
        text: button.emojiLabel ? EmojiText.rich(button.text) : button.text
        textFormat: button.emojiLabel ? Text.RichText : Text.PlainText
        Accessible.name: button.text
        color: button.enabled ? button.textColor : button.disabledTextColor
        font.pixelSize: button.fontSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        color: button.down ? Qt.lighter(button.backgroundColor, 1.6) : button.backgroundColor
        border.color: button.activeFocus ? Theme.primary : button.borderColor
        border.width: button.activeFocus ? Math.max(2, button.borderWidth) : button.borderWidth
        radius: 8
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: button.hovered && button.enabled ? 0.08 : 0
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T

// A check box filled yellow with a black tick when ticked, framed white when not. Built on the
// template with the Material check box's geometry (padding, spacing) and its own indicator, so
// none of the style check box's parts is loaded.
T.CheckBox {
    id: box

    property color textColor: Theme.text

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    spacing: 8
    padding: 8
    verticalPadding: padding + 7
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    // Space ticks a focused box already; Enter does too.
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        radius: 2
        color: box.checked ? Theme.primary : "transparent"
        border.color: box.checked ? Theme.primary : Theme.secondary
        border.width: 2
        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "✓"
            color: Theme.primaryText
            font.pixelSize: 16
            font.bold: true
        }
    }

    contentItem: Label {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        color: box.textColor
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}

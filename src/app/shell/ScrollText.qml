import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A long text in a scroll area with an always-visible scroll bar. Meant for a dialog's body:
// it asks for the whole text's height and scrolls when given less.
ScrollView {
    id: view

    property alias text: label.text
    // What a screen reader says: the text without its markup. Set it beside a rich `text`;
    // a plain text is said as it is.
    property string plainText
    property alias textFormat: label.textFormat
    property alias textColor: label.color
    property alias textFont: label.font
    property alias textAlignment: label.horizontalAlignment
    property real lineHeight: 1.2

    Layout.fillWidth: true
    Layout.fillHeight: true
    implicitHeight: label.implicitHeight
    contentWidth: availableWidth
    clip: true
    ScrollBar.vertical: ScrollBar {
        parent: view
        x: view.width - width
        y: view.topPadding
        height: view.availableHeight
        policy: ScrollBar.AlwaysOn
        Accessible.name: "Desplazar el texto"
    }
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    Label {
        id: label
        width: view.availableWidth - view.ScrollBar.vertical.width - 6
        color: Theme.text
        font.pixelSize: 14
        lineHeight: view.lineHeight
        wrapMode: Text.Wrap
        Accessible.name: view.plainText.length > 0 ? view.plainText : label.text
    }
}

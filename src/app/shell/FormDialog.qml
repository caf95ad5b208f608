import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Text fields with hints: `fields` is a list of {label, hint, text}. Accepting finishes with
// the list of the fields' texts (in order); cancelling with null; dismissing with undefined.
// `validator`, when set, is called with that list and returns an error text to show (the
// dialog stays open) or an empty text to accept.
ZDialog {
    id: dialog

    property var fields: []
    property string acceptText: "Aceptar"
    property string rejectText: "Cancelar"
    property var validator: null
    property string errorText

    function values() {
        const out = []
        for (let i = 0; i < repeater.count; ++i)
            out.push(repeater.itemAt(i).fieldText)
        return out
    }

    function accept() {
        const v = values()
        if (validator) {
            const err = validator(v)
            if (err) {
                errorText = err
                return
            }
        }
        finish(v)
    }

    Repeater {
        id: repeater
        model: dialog.fields
        delegate: ColumnLayout {
            required property var modelData
            required property int index
            property alias fieldText: field.text
            Layout.fillWidth: true
            spacing: 4
            Label {
                visible: !!modelData.label
                text: modelData.label || ""
                color: Theme.text
            }
            TextField {
                id: field
                objectName: "field" + index
                Layout.fillWidth: true
                placeholderText: modelData.hint || ""
                text: modelData.text || ""
                color: Theme.text
                focus: index === 0
                onAccepted: dialog.accept()
            }
        }
    }

    Label {
        objectName: "formError"
        Layout.fillWidth: true
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        color: Theme.error
        wrapMode: Text.Wrap
    }

    buttons: [
        ZButton {
            objectName: "rejectButton"
            text: dialog.rejectText
            onClicked: dialog.finish(null)
        },
        ZButton {
            objectName: "acceptButton"
            text: dialog.acceptText
            textColor: Theme.primary
            onClicked: dialog.accept()
        }
    ]
}

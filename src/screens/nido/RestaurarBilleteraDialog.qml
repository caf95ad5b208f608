import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// "Restaurar billetera": the 12 words, typed or pasted. `check(text)` gives the phrase's check
// ({ok, mensaje, posiciones, sugerencias}); a phrase that passes finishes the dialog with its
// text, anything else keeps it open and names what is wrong (positions, never the words).
// The field is emptied when the dialog closes, whichever way.
ZDialog {
    id: dialog

    property var check: null
    property string errorText
    property var suggestions: []

    title: "🔑 Restaurar billetera"

    function accept() {
        const result = dialog.check ? dialog.check(phrase.text) : {ok: true}
        if (!result.ok) {
            dialog.errorText = result.mensaje
            dialog.suggestions = result.posiciones.map(
                (p, i) => "Palabra " + p + ": ¿" + (result.sugerencias[i] || []).join(", ") + "?")
                .filter(t => !t.endsWith("¿?"))
            return
        }
        const text = phrase.text
        phrase.clear()
        dialog.finish(text)
    }

    onClosed: {
        phrase.clear()
        errorText = ""
        suggestions = []
    }

    Label {
        Layout.fillWidth: true
        text: "Escribe o pega tus 12 palabras de recuperación, separadas por espacios. La billetera guardada tendrá la misma dirección y los mismos fondos."
        color: Theme.text
        wrapMode: Text.Wrap
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: 96
        TextArea {
            id: phrase
            objectName: "restorePhrase"
            placeholderText: "palabra1 palabra2 … palabra12"
            color: Theme.text
            wrapMode: TextEdit.Wrap
            focus: true
            // No spell checking or prediction on a secret.
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onTextChanged: {
                dialog.errorText = ""
                dialog.suggestions = []
            }
        }
    }

    Label {
        objectName: "restoreError"
        Layout.fillWidth: true
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        color: Theme.error
        wrapMode: Text.Wrap
    }

    Label {
        objectName: "restoreSuggestions"
        Layout.fillWidth: true
        visible: dialog.suggestions.length > 0
        text: dialog.suggestions.join("\n")
        color: Theme.text
        wrapMode: Text.Wrap
    }

    buttons: [
        ZButton {
            objectName: "rejectButton"
            text: "Cancelar"
            onClicked: dialog.finish(null)
        },
        ZButton {
            objectName: "acceptButton"
            text: "Restaurar"
            textColor: Theme.primary
            onClicked: dialog.accept()
        }
    ]
}

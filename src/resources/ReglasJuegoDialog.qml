import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The official rules of the game: read-only, no result.
ZDialog {
    id: dialog

    readonly property var secciones: [
        {
            titulo: "📌 Cómo Jugar:",
            cuerpo: "1. Crea tu billetera blockchain (solo una vez).\n"
                  + "2. Deposita BNB en la dirección de tu billetera.\n"
                  + "3. Elige un nido con su monto de entrada (por ejemplo 0.01, 0.02 o 0.03 BNB).\n"
                  + "4. Elige una canasta que tenga lugar libre.\n"
                  + "5. El contrato te asigna un número aleatorio según tu posición al entrar.\n"
                  + "6. Espera el sorteo cuando la canasta esté llena.\n"
                  + "7. El contrato elige al ganador de forma segura con la VRF de un oráculo y reparte el premio."
        },
        {
            titulo: "🏆 Sistema de Premios:",
            cuerpo: "✅ 90% del bote para el ganador\n"
                  + "✅ 10% para el fee del Desarrollador y el residuo del desarrollo del proyecto\n"
                  + "✅ El contrato paga los premios automáticamente, directo a la dirección del ganador."
        },
        {
            titulo: "⏳ Temporizadores:",
            cuerpo: "✅ El primero y el segundo de 1 minuto con sus animaciones, son para dar un tiempo de confirmación de la red"
        },
        {
            titulo: "⚠️ Advertencias:",
            cuerpo: "✅ Tu frase de recuperación y tu clave privada se guardan solo en tu dispositivo, nunca en servidores.\n"
                  + "✅ Las transacciones en la blockchain son irreversibles.\n"
                  + "✅ Guarda tu frase y tu clave privada en un lugar seguro: las necesitas para acceder a tus fondos fuera de la aplicación.\n"
                  + "⚠️ Solo hay reembolso a los demás participantes si la dirección del ganador no acepta pagos."
        }
    ]

    objectName: "reglasJuegoDialog"
    title: "Reglas Oficiales de Zumbelo"
    titleColor: Theme.primary
    titleSize: 22
    borderColor: Theme.primary
    borderWidth: 2

    ScrollView {
        id: scroll
        objectName: "reglasScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        implicitHeight: column.implicitHeight
        contentWidth: availableWidth
        clip: true
        ScrollBar.vertical: ScrollBar {
            parent: scroll
            x: scroll.width - width
            y: scroll.topPadding
            height: scroll.availableHeight
            policy: ScrollBar.AlwaysOn
            Accessible.name: "Desplazar las reglas"
        }
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: column
            width: scroll.availableWidth - scroll.ScrollBar.vertical.width - 6
            spacing: 0
            Repeater {
                model: dialog.secciones
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.gap
                    spacing: 6
                    Label {
                        Layout.fillWidth: true
                        text: EmojiText.rich(modelData.titulo)
                        Accessible.name: modelData.titulo
                        textFormat: Text.RichText
                        color: Theme.primary
                        font.pixelSize: 16
                        font.bold: true
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        text: EmojiText.rich(modelData.cuerpo)
                        Accessible.name: modelData.cuerpo
                        textFormat: Text.RichText
                        color: Theme.text
                        font.pixelSize: 15
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    buttons: ZButton {
        objectName: "entendidoButton"
        text: "Entendido"
        textColor: Theme.primary
        onClicked: dialog.close()
    }
}

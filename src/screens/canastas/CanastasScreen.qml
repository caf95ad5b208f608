import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo
import Zumbelo.Widgets
import Zumbelo.Canastas

// The baskets screen of one nest: the balance row, the notice, the quick instructions, the
// grid of the ten baskets and the footer; the welcome notice over everything until it is
// dismissed; the entry's dialogs; the leave dialog in place of the back action.
ZScreen {
    id: screen

    objectName: "canastasScreen"
    title: "🎮🥚 Zumbelo 🥚🎮"
    interceptBack: true
    // PageUp/PageDown/Home/End scroll the page (ZScreen) while the focus is on the screen.
    scrollFlickable: scroll.contentItem

    // The nine values from the nest screen, in their order.
    property string rpcUrl
    property string contractAddress
    property string contractAbi
    property string walletAddress
    property int nido
    property string userId
    property string userIdSignature
    property string hashPago
    property int chainId

    readonly property color verde: "#4CAF50"
    readonly property color naranja: "#FF9800"
    readonly property color rojo: "#F44336"

    CanastasScreenState {
        id: canastas
        objectName: "canastasState"
        rpcUrl: screen.rpcUrl
        contractAddress: screen.contractAddress
        contractAbi: screen.contractAbi
        walletAddress: screen.walletAddress
        nido: screen.nido
        userId: screen.userId
        userIdSignature: screen.userIdSignature
        hashPago: screen.hashPago
        chainId: screen.chainId

        onMessage: (text, durationMs) => Nav.showMessage(text, durationMs)
        onDialogsChanged: {
            if (statusVisible)
                statusDialog.open()
            else
                statusDialog.close()
            if (progressVisible) {
                progressDialog.open()
                // The entry is under way: the incubator compiles during its pause.
                Nav.prepare(screen.incubadoraScreen)
            } else
                progressDialog.close()
        }
        onConfirmar: (n, titulo, texto) => {
            confirmDialog.canasta = n
            confirmDialog.title = titulo
            confirmDialog.text = texto
            confirmDialog.open()
        }
        onDialogo: (titulo, mensaje, color) => screen.mostrarDialogo(titulo, mensaje, color)
        onAbrirIncubadora: (valores) => Nav.push(incubadoraScreen, valores)
        onEntradaPendiente: (n, titulo, texto) => {
            if (!canastas.isOpen)
                return
            entradaPendienteDialog.title = titulo
            entradaPendienteDialog.text = texto
            entradaPendienteDialog.open()
        }
        onConfirmarReemplazo: (titulo, texto, aceptar) => {
            if (!canastas.isOpen)
                return
            Nav.openDialog(reemplazoDialog, {objectName: "confirmarReemplazoDialog", title: titulo, text: texto,
                                             acceptText: aceptar, rejectText: "Volver"},
                           function(ok) { canastas.responderReemplazo(ok === true) })
        }
    }

    Component {
        id: reemplazoDialog
        ConfirmDialog {}
    }

    // An entry still unconfirmed: wait, speed it up or cancel it (white on blue, as the entry's
    // other messages). The chosen replacement is confirmed with its fee line.
    ZDialog {
        id: entradaPendienteDialog
        property string text
        objectName: "entradaPendienteDialog"
        titleColor: "white"
        background: Rectangle {
            color: "#1565C0"
            border.color: "white"
            border.width: 1
            radius: 4
        }
        ScrollText {
            objectName: "entradaPendienteText"
            text: EmojiText.rich(entradaPendienteDialog.text)
            plainText: entradaPendienteDialog.text
            textFormat: Text.RichText
            textColor: "white"
            textFont.pixelSize: 15
        }
        buttons: [
            ZButton {
                objectName: "esperarEntradaButton"
                text: "Esperar"
                textColor: "white"
                backgroundColor: "#1565C0"
                borderColor: "white"
                focus: true
                onClicked: entradaPendienteDialog.finish(null)
            },
            ZButton {
                objectName: "acelerarEntradaButton"
                text: "Acelerar"
                textColor: "white"
                backgroundColor: "#1565C0"
                borderColor: "white"
                onClicked: entradaPendienteDialog.finish("acelerar")
            },
            ZButton {
                objectName: "cancelarEntradaPendienteButton"
                text: "Cancelar entrada"
                textColor: "white"
                backgroundColor: "#1565C0"
                borderColor: "white"
                onClicked: entradaPendienteDialog.finish("cancelar")
            }
        ]
        onFinished: (choice) => {
            if (choice === "acelerar")
                canastas.reemplazarEntrada(false)
            else if (choice === "cancelar")
                canastas.reemplazarEntrada(true)
        }
    }

    Component.onCompleted: canastas.start()
    Component.onDestruction: canastas.close()

    onBackRequested: salirDialog.open()

    // By address: the incubator and its animation player are loaded only once an entry is under way.
    readonly property string incubadoraScreen: "qrc:/Zumbelo/Incubadora/Incubadora.qml"

    // _mostrarDialogo: shows nothing once the screen has closed.
    function mostrarDialogo(titulo, mensaje, color) {
        if (!canastas.isOpen)
            return
        mensajeDialog.title = titulo
        mensajeDialog.text = mensaje
        mensajeDialog.fill = color
        mensajeDialog.open()
    }

    // ---- dialogs ---------------------------------------------------------------------------

    // A dialog title that may hold an emoji drawn in colour.
    component RichTitle: Label {
        property string plain
        objectName: "dialogRichTitle"
        Layout.fillWidth: true
        text: EmojiText.rich(plain)
        Accessible.name: plain
        textFormat: Text.RichText
        color: Theme.text
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    component WaitDialog: ZDialog {
        id: wait
        property string heading
        property string text
        dismissible: false
        RichTitle {
            plain: wait.heading
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.gap
            BusyIndicator {
                running: wait.visible
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
            }
            Label {
                objectName: "progressText"
                Layout.fillWidth: true
                text: wait.text
                color: Theme.text
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
        }
    }

    WaitDialog {
        id: statusDialog
        objectName: "estadoCanastaDialog"
        heading: canastas.statusTitle
        text: canastas.statusText
    }

    WaitDialog {
        id: progressDialog
        objectName: "procesandoEntradaDialog"
        heading: canastas.progressTitle
        text: canastas.progressText
    }

    // Step 4: "Cancelar" (red) answers no, "Entrar" (green) yes; a tap outside or Escape no.
    ZDialog {
        id: confirmDialog
        property int canasta
        property string text
        objectName: "confirmarCanastaDialog"
        Label {
            objectName: "confirmText"
            Layout.fillWidth: true
            text: confirmDialog.text
            color: Theme.text
            font.pixelSize: 16
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        buttons: [
            ZButton {
                objectName: "cancelarEntradaButton"
                text: "Cancelar"
                textColor: screen.rojo
                borderColor: screen.rojo
                onClicked: confirmDialog.finish(false)
            },
            ZButton {
                objectName: "entrarButton"
                text: "Entrar"
                textColor: screen.verde
                borderColor: screen.verde
                focus: true
                onClicked: confirmDialog.finish(true)
            }
        ]
        onFinished: (result) => canastas.responderConfirmacion(result === true)
    }

    // The entry's outcome: white title and text on blue, one "Aceptar"; a tap outside closes it.
    ZDialog {
        id: mensajeDialog
        property string text
        property color fill: "#1565C0"
        objectName: "mensajeDialog"
        titleColor: "white"
        background: Rectangle {
            objectName: "mensajeFondo"
            color: mensajeDialog.fill
            border.color: "white"
            border.width: 1
            radius: 4
        }
        ScrollText {
            objectName: "mensajeText"
            text: EmojiText.rich(mensajeDialog.text)
            plainText: mensajeDialog.text
            textFormat: Text.RichText
            textColor: "white"
            textFont.pixelSize: 15
        }
        buttons: ZButton {
            objectName: "aceptarButton"
            text: "Aceptar"
            textColor: "white"
            backgroundColor: mensajeDialog.fill
            borderColor: "white"
            focus: true
            onClicked: mensajeDialog.finish(true)
        }
    }

    ConfirmDialog {
        id: salirDialog
        objectName: "salirDialog"
        title: "¿Quieres salir?"
        text: "Recuerda que puedes usar tu Hash más tarde si no eliminas la App ni tu billetera actual.\n\n"
        rejectText: "Cancelar"
        acceptText: "Salir"
        acceptColor: screen.rojo
        onFinished: (result) => {
            if (result === true && canastas.isOpen)
                Nav.pop()
        }
    }

    // The welcome notice: a dim layer over the whole window that keeps every tap, and a box
    // that scrolls inside. Only "Entendido" closes it.
    Popup {
        id: bienvenida
        objectName: "bienvenidaNotice"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        visible: canastas.mostrarMensajeBienvenida && screen.StackView.status === StackView.Active
        width: parent ? parent.width * 0.8 : 300
        height: parent ? Math.min(implicitHeight, parent.height * 0.85) : implicitHeight
        padding: 16
        Overlay.modal: Rectangle { color: "#B3000000" }
        background: Rectangle {
            color: Theme.surface
            border.color: Theme.primary
            border.width: 2
            radius: 8
        }
        contentItem: ScrollView {
            id: noticeScroll
            objectName: "bienvenidaScroll"
            Accessible.name: "Avisos Importantes"
            implicitHeight: noticeColumn.implicitHeight
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical: ScrollBar {
                parent: noticeScroll
                x: noticeScroll.width - width
                y: noticeScroll.topPadding
                height: noticeScroll.availableHeight
                policy: ScrollBar.AsNeeded
                Accessible.name: "Desplazar el aviso"
            }
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ColumnLayout {
                id: noticeColumn
                width: noticeScroll.availableWidth
                spacing: Theme.smallGap
                Label {
                    Layout.fillWidth: true
                    text: "Avisos Importantes"
                    color: Theme.primary
                    font.pixelSize: 20
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Label {
                    objectName: "bienvenidaText"
                    Layout.fillWidth: true
                    readonly property string plain: "❗ Si sales puedes usar tu Hash después; siempre que no elimines la app ni cambies la billetera actual.\n\n⚠️ Sugiero moderación con los clics de consultas a las canastas para que el Nodo no bloquee tu IP.\n\n✅ Hay reembolso bajo cierta condición. Lee las instrucciones.\n\n"
                    text: EmojiText.rich(plain)
                    Accessible.name: plain
                    textFormat: Text.RichText
                    color: Theme.text
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                }
                ZCheckBox {
                    objectName: "noVolverAMostrarCheck"
                    Layout.fillWidth: true
                    text: "No volver a mostrar"
                    Accessible.name: text
                    checked: canastas.noVolverAMostrar
                    onToggled: canastas.noVolverAMostrar = checked
                }
                ZButton {
                    objectName: "entendidoButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(220, noticeColumn.width)
                    text: "Entendido"
                    textColor: Theme.primary
                    borderColor: Theme.primary
                    focus: true
                    onClicked: canastas.entendido()
                }
            }
        }
    }

    // ---- top bar ---------------------------------------------------------------------------

    titleBarContent: [
        ColumnLayout {
            objectName: "titleRows"
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: "Lista de Canastas"
                color: Theme.text
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Label {
                    objectName: "balanceText"
                    text: canastas.balanceText
                    color: Theme.primary
                    font.pixelSize: 15
                    font.bold: true
                }
                ToolButton {
                    objectName: "refreshBalanceButton"
                    text: "🔄"
                    font.pixelSize: 16
                    implicitWidth: 40
                    implicitHeight: 40
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: "Refrescar Balance"
                    ToolTip.text: "Refrescar Balance"
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.delay: 500
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: canastas._fetchBalance()
                }
            }
        }
    ]

    // ---- page ------------------------------------------------------------------------------

    // One basket: its number, "{k}/10" and "Canasta" or "Finalizado", framed by its colour.
    component Tile: AbstractButton {
        id: tile
        required property int numero
        required property int cantidad
        readonly property bool finalizado: cantidad >= 10
        readonly property bool enCurso: canastas.canastaEnCurso === numero
        objectName: "canasta" + numero
        focusPolicy: Qt.StrongFocus
        enabled: !canastas.entrando
        Accessible.role: Accessible.Button
        Accessible.name: "Canasta " + numero + ", " + cantidad + " de 10" + (finalizado ? ", Finalizado" : "")
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        implicitHeight: 92
        opacity: enabled || enCurso ? 1.0 : 0.55
        onClicked: canastas._entrarCanasta(numero)

        background: Rectangle {
            objectName: "tileFrame"
            color: tile.down ? "#222222" : "#111111"
            radius: 10
            border.width: tile.activeFocus ? 4 : 2
            border.color: tile.cantidad === 0 ? screen.verde : (tile.finalizado ? screen.rojo : screen.naranja)
            Rectangle {
                // The focus ring, outside the meaningful border.
                anchors.fill: parent
                anchors.margins: -4
                radius: 13
                color: "transparent"
                border.color: Theme.primary
                border.width: 2
                visible: tile.activeFocus
            }
        }
        contentItem: ColumnLayout {
            spacing: 2
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: String(tile.numero)
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
            }
            Label {
                objectName: "tileCount"
                Layout.alignment: Qt.AlignHCenter
                text: tile.cantidad + "/10"
                color: tile.cantidad === 0 ? "white" : Theme.primary
                font.pixelSize: 15
            }
            Label {
                objectName: "tileState"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: tile.availableWidth
                text: tile.finalizado ? "Finalizado" : "Canasta"
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        BusyIndicator {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 2
            width: 22
            height: 22
            running: tile.enCurso
            visible: tile.enCurso
        }
    }

    component Paragraph: Label {
        property string plain
        text: EmojiText.rich(plain)
        Accessible.name: plain
        textFormat: Text.RichText
        Layout.fillWidth: true
        color: Theme.text
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: scroll
        objectName: "canastasScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical: ScrollBar {
            parent: scroll
            x: scroll.width - width
            y: scroll.topPadding
            height: scroll.availableHeight
            policy: ScrollBar.AlwaysOn
            Accessible.name: "Desplazar la página"
        }
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        FocusScope {
            id: page
            objectName: "canastasPage"
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 2 * Theme.gap
            activeFocusOnTab: true
            Accessible.name: "Lista de Canastas"
            // A click on the page's text gives the screen the keys (PageDown, End, ...).
            TapHandler { onTapped: screen.focusPage() }

            ColumnLayout {
                id: column
                objectName: "canastasColumn"
                width: Math.min(600, parent.width - 2 * Theme.gap - 12)
                x: (parent.width - 12 - width) / 2
                y: Theme.gap
                spacing: Theme.gap

                Paragraph {
                    objectName: "avisoFinalizado"
                    plain: "⚠️ IMPORTANTE: si la canasta se muestra en rojo y dice \"Finalizado\", puedes entrar, ya que, las canastas se limpian al entrar por diseño del contrato. No hay servidores para actualizar en tiempo real.\n\n"
                    color: Theme.primary
                    font.bold: true
                }

                Paragraph {
                    objectName: "instrucciones"
                    plain: "🎮Instrucciones Rápidas:\n✅ Las canastas disponibles se muestran en verde.\n✅ Al tocar una canasta se actualiza su estado y ves sus participantes; estas consultas no tienen costo.\n✅ Si después de tocarla se muestra en naranja, el sorteo está en curso y puedes entrar.\n✅ Si se muestra en rojo y dice \"Finalizado\", quien no participó en el sorteo anterior puede entrar primero.\n✅ Entra a una canasta disponible con tu Hash.\n\n"
                        + "⚠️ Importante:\n✅ Mantén suficiente BNB para el gas de la red antes de entrar.\n✅ Pagar en el Nido no basta: necesitas el número asignado para participar.\n✅ Si después de varios intentos fallidos la app te responde que participaste en el sorteo anterior o que el Hash ya fue utilizado, tu entrada sí llegó a la Blockchain: puedes verlo en los Eventos del contrato.\n✅ Todos reciben reembolso si el ganador usó una billetera externa que rechaza pagos.\n\n"
                        + "⏱️ Dinámica del sorteo:\n✅ Al entrar recibes una posición que se muestra como un número aleatorio.\n✅ El ganador no depende del orden de entrada: se elige dentro del contrato con el VRF de un oráculo.\n✅ Inicio automático del sorteo cuando la canasta se llena (si hay 10 participantes).\n\n"
                        + "🏆 Premio:\n✅ 90% del bote para el ganador.\n✅ 10% para gas de la blockchain y fee del Desarrollador.\n✅ Si ganas el pago llegará a tu billetera en 1-60 minutos (tiempo estimado de la red EVM).\n\n"
                        + "🔒 Seguridad:\n✅ El sorteo se realiza dentro del contrato con el VRF del oráculo.\n✅ Solo tú eres dueño y responsable de tus 12 palabras, tu clave privada y tus fondos."
                }

                GridLayout {
                    id: grid
                    objectName: "canastasGrid"
                    Layout.fillWidth: true
                    columns: 4
                    columnSpacing: Theme.smallGap
                    rowSpacing: Theme.smallGap
                    Repeater {
                        model: 10
                        delegate: Tile {
                            required property int index
                            numero: index + 1
                            cantidad: canastas.conteos[index]
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }
                    }
                }

                Footer {
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.gap
                }
            }
        }
    }
}

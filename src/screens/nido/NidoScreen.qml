import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import Zumbelo
import Zumbelo.Nido
import Zumbelo.Widgets
import Zumbelo.Resources

// The nest screen, drawn from its state alone: title-bar rows once an address is known, the
// introduction, wallet creation, the wallet section, the rules button, the endpoint settings,
// the nests and the footer, in one column at most 600 wide.
ZScreen {
    id: screen

    objectName: "nidoScreen"
    scrollFlickable: scroll.contentItem
    // A build without a game contract: the nests cannot be entered. Read as "=== false" so a
    // state object without the property counts as configured.
    readonly property bool sinContrato: nido.contratoConfigurado === false
    // The phrase and the key are shown only while this screen is on top.
    StackView.onDeactivated: nido.ocultarSecretos()

    NidoScreenState {
        id: nido
        objectName: "nidoState"
        onMessage: (text, durationMs) => Nav.showMessage(text, durationMs)
        onProgressChanged: {
            if (progressVisible && !screen.progressDialog)
                screen.progressDialog = Nav.openDialog(progressComponent)
            else if (!progressVisible && screen.progressDialog) {
                screen.progressDialog.finish(undefined)
                screen.progressDialog = null
            }
        }
        onOpcionesNido: (n, nombre, texto, hash) => screen.openOpciones(n, nombre, texto, hash)
        onConfirmarPago: (n, nombre, texto) => screen.openConfirmarPago(n, nombre, texto)
        onIngresarHash: (n, initial) => screen.openIngresarHash(n, initial)
        onPagoConfirmado: (n, hash) => screen.openPagoConfirmado(n, hash)
        onAbrirCanastas: (valores) => Nav.push(canastasScreen, valores)
    }

    // By address: compiled only when first opened.
    readonly property string canastasScreen: "qrc:/Zumbelo/Canastas/CanastasScreen.qml"

    // The ledger check and the payment under way: not dismissible.
    property var progressDialog: null
    Component {
        id: progressComponent
        ProgressDialog {
            objectName: "progresoDialog"
            title: nido.progressTitle
            text: nido.progressText
        }
    }

    Component.onCompleted: nido.start()
    Component.onDestruction: {
        if (progressDialog)
            progressDialog.finish(undefined)
        nido.close()
    }

    // ---- dialogs -------------------------------------------------------------------------

    Component {
        id: reglasDialog
        ReglasJuegoDialog {}
    }

    // "Restaurar billetera": the phrase goes from the dialog's answer straight to the state.
    Component {
        id: restaurarDialog
        RestaurarBilleteraDialog {
            objectName: "restaurarDialog"
            check: text => nido.revisarFrase(text)
        }
    }
    function openRestoreDialog() {
        Nav.openDialog(restaurarDialog, {}, function(frase) {
            if (typeof frase !== "string")
                return
            const result = nido.restaurarBilletera(frase)
            if (!result.ok)
                Nav.showMessage(result.mensaje, 5000)
        })
    }

    Component {
        id: infoDialog
        InfoDialog {
            objectName: "infoImportanteDialog"
            title: "⚠️ Información importante"
            text: "💳 Si un pago aparece como todavía en proceso, no vuelvas a pagar: espera a que el contrato lo confirme y la aplicación lo reciba. La próxima vez que intentes pagar verás si ya tienes un Hash sin usar disponible.\n\n"
                + "🔒 Un Hash sin usar solo se puede volver a usar mientras no borres los datos de la aplicación ni la desinstales.\n\n"
                + "⏳ Algunas operaciones tardan un momento en aparecer: dependen de la confirmación de la red, de la congestión y del RPC que uses.\n\n"
                + "🔍 Si hiciste un pago que la aplicación todavía no muestra, puedes comprobarlo en la lista de eventos del contrato buscando el evento \"HashGenerado\".\n\n"
                + "🌐 La lentitud o los problemas de conexión pueden venir del RPC seleccionado; probar con otro RPC puede ayudar.\n\n"
                + "⚠️ Un fallo temporal del RPC no significa que un pago se haya perdido: las operaciones confirmadas quedan en la blockchain.\n\n"
                + "🔄 Si tienes dudas sobre una operación, no repitas el pago enseguida: espera y compruébalo primero.\n\n"
                + "🔒 Nunca compartas tus 12 palabras ni tu clave privada: quien las tenga controla tu billetera y tus fondos."
        }
    }

    Component {
        id: addRpcDialog
        ZDialog {
            id: dialog
            objectName: "agregarRpcDialog"
            title: "Agregar RPC"

            Label {
                text: "URL:"
                color: Theme.text
            }
            TextField {
                objectName: "rpcUrlField"
                Accessible.name: "URL del RPC"
                Layout.fillWidth: true
                placeholderText: "https://..."
                text: nido.addUrlText
                color: Theme.text
                focus: true
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onTextEdited: nido.addUrlText = text
            }
            Label {
                text: "ChainID:"
                color: Theme.text
            }
            TextField {
                objectName: "rpcChainIdField"
                Accessible.name: "ChainID del RPC"
                Layout.fillWidth: true
                placeholderText: "56"
                text: nido.addChainIdText
                color: Theme.text
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                onTextEdited: nido.addChainIdText = text
            }

            buttons: [
                ZButton {
                    objectName: "cancelarButton"
                    text: "Cancelar"
                    onClicked: {
                        nido.cancelarAgregarRpc()
                        dialog.finish(false)
                    }
                },
                ZButton {
                    objectName: "guardarButton"
                    text: "Guardar"
                    textColor: Theme.primary
                    onClicked: {
                        if (nido.guardarRpc())
                            dialog.finish(true)
                    }
                }
            ]
        }
    }

    Component {
        id: confirmDialog
        ConfirmDialog {}
    }

    // Money out, of this contract and of earlier ones: the exits' confirmation (with its fee
    // line) answers back to the model that asked; an exit still unconfirmed offers to wait, speed
    // it up or cancel it, confirmed with its fee line.
    Instantiator {
        model: [nido.moneyOut, nido.contratosAnteriores]
        delegate: Connections {
            id: salidasConnection
            required property var modelData
            target: modelData
            function onConfirmar(titulo, texto, aceptar) {
                const salidas = salidasConnection.target
                Nav.openDialog(confirmDialog, {objectName: "confirmarSalidaDialog", title: titulo, text: texto,
                                               acceptText: aceptar, rejectText: "Cancelar"},
                               function(ok) { salidas.responderConfirmacion(ok === true) })
            }
            function onSalidaPendiente(titulo, texto) {
                const salidas = salidasConnection.target
                Nav.openDialog(salidaPendienteDialog, {title: titulo, texto: texto}, function(choice) {
                    if (choice === "acelerar")
                        salidas.reemplazarSalida(false)
                    else if (choice === "cancelar")
                        salidas.reemplazarSalida(true)
                })
            }
            function onConfirmarReemplazo(titulo, texto, aceptar) {
                const salidas = salidasConnection.target
                Nav.openDialog(confirmDialog, {objectName: "confirmarReemplazoSalidaDialog", title: titulo, text: texto,
                                               acceptText: aceptar, rejectText: "Volver"},
                               function(ok) { salidas.responderReemplazo(ok === true) })
            }
        }
    }

    Component {
        id: salidaPendienteDialog
        ZDialog {
            id: salidaDialog
            property string texto
            objectName: "salidaPendienteDialog"

            Label {
                objectName: "salidaPendienteText"
                Layout.fillWidth: true
                text: EmojiText.rich(salidaDialog.texto)
                Accessible.name: salidaDialog.texto
                textFormat: Text.RichText
                color: Theme.text
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }

            buttons: [
                ZButton {
                    objectName: "esperarSalidaButton"
                    text: "Esperar"
                    focus: true
                    onClicked: salidaDialog.finish(null)
                },
                ZButton {
                    objectName: "acelerarSalidaButton"
                    text: "Acelerar"
                    onClicked: salidaDialog.finish("acelerar")
                },
                ZButton {
                    objectName: "cancelarSalidaButton"
                    text: "Cancelar"
                    textColor: Theme.primary
                    onClicked: salidaDialog.finish("cancelar")
                }
            ]
        }
    }

    // A payment of the nest still unconfirmed: wait, speed it up or cancel it; the chosen
    // replacement is confirmed with its fee line and answers back to the payments model.
    Connections {
        id: pagosConnection
        target: nido.pagos
        function onPagoPendiente(n, nombre, texto) {
            const pagos = pagosConnection.target
            Nav.openDialog(pagoPendienteDialog, {texto: texto}, function(choice) {
                if (choice === "acelerar")
                    pagos.reemplazarPago(n, false)
                else if (choice === "cancelar")
                    pagos.reemplazarPago(n, true)
            })
        }
        function onConfirmarReemplazo(titulo, texto, aceptar) {
            const pagos = pagosConnection.target
            Nav.openDialog(confirmDialog, {objectName: "confirmarReemplazoDialog", title: titulo, text: texto,
                                           acceptText: aceptar, rejectText: "Volver"},
                           function(ok) { pagos.responderReemplazo(ok === true) })
        }
    }

    Component {
        id: pagoPendienteDialog
        ZDialog {
            id: dialog
            property string texto
            objectName: "pagoPendienteDialog"
            title: "Pago pendiente"

            Label {
                objectName: "pagoPendienteText"
                Layout.fillWidth: true
                text: EmojiText.rich(dialog.texto)
                Accessible.name: dialog.texto
                textFormat: Text.RichText
                color: Theme.text
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }

            buttons: [
                ZButton {
                    objectName: "esperarPagoButton"
                    text: "Esperar"
                    focus: true
                    onClicked: dialog.finish(null)
                },
                ZButton {
                    objectName: "acelerarPagoButton"
                    text: "Acelerar"
                    onClicked: dialog.finish("acelerar")
                },
                ZButton {
                    objectName: "cancelarPagoButton"
                    text: "Cancelar pago"
                    textColor: Theme.primary
                    onClicked: dialog.finish("cancelar")
                }
            ]
        }
    }

    Component {
        id: opcionesDialog
        ZDialog {
            id: dialog
            property int nidoNumber
            property string nombre
            property string texto
            property string hash
            objectName: "opcionesNidoDialog"
            title: "Opciones de Entrada"

            Label {
                objectName: "opcionesText"
                Layout.fillWidth: true
                text: EmojiText.rich(dialog.texto)
                Accessible.name: dialog.texto
                textFormat: Text.RichText
                color: Theme.text
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }

            buttons: [
                ZButton {
                    objectName: "cancelarOpcionesButton"
                    text: "Cancelar"
                    onClicked: dialog.finish(null)
                },
                ZButton {
                    objectName: "entrarConHashButton"
                    text: "Entrar con Hash"
                    focus: true
                    onClicked: dialog.finish("hash")
                },
                ZButton {
                    objectName: "pagarOpcionButton"
                    text: "Pagar"
                    textColor: Theme.primary
                    onClicked: dialog.finish("pagar")
                }
            ]
        }
    }

    Component {
        id: ingresarHashDialog
        ZDialog {
            id: dialog
            property int nidoNumber
            property alias initialText: hashField.text
            objectName: "ingresarHashDialog"
            title: "Ingresar Hash"

            TextField {
                id: hashField
                objectName: "hashField"
                Layout.fillWidth: true
                placeholderText: "Pega tu Hash aquí..."
                Accessible.name: "Hash de entrada"
                color: Theme.text
                focus: true
                selectByMouse: true
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onAccepted: entrarButton.clicked()
            }

            buttons: [
                ZButton {
                    objectName: "cancelarHashButton"
                    text: "Cancelar"
                    onClicked: dialog.finish(false)
                },
                ZButton {
                    id: entrarButton
                    objectName: "entrarHashButton"
                    text: "Entrar"
                    textColor: Theme.primary
                    onClicked: {
                        if (nido.entrarConHash(dialog.nidoNumber, hashField.text))
                            dialog.finish(true)
                    }
                }
            ]
        }
    }

    Component {
        id: pagoConfirmadoDialog
        ZDialog {
            id: dialog
            property int nidoNumber
            property string hash
            objectName: "pagoConfirmadoDialog"
            title: "¡Pago Confirmado!"
            dismissible: false

            Label {
                Layout.fillWidth: true
                text: "Tu pago ha sido procesado. Este es tu Hash de entrada:"
                color: Theme.text
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "hashCorto"
                Layout.fillWidth: true
                text: nido.shortText(dialog.hash)
                color: Theme.text
                font.pixelSize: 17
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
            }

            buttons: [
                ZButton {
                    objectName: "copiarContinuarButton"
                    text: "Copiar y continuar"
                    textColor: Theme.primary
                    focus: true
                    onClicked: dialog.finish(true)
                },
                ZButton {
                    objectName: "continuarSinCopiarButton"
                    text: "Continuar sin copiar"
                    onClicked: dialog.finish(false)
                }
            ]
        }
    }

    function openOpciones(n, nombre, texto, hash) {
        return Nav.openDialog(opcionesDialog, {nidoNumber: n, nombre: nombre, texto: texto, hash: hash},
                              function(choice) {
            if (choice === "hash")
                nido._mostrarDialogoIngresarHash(n, hash)
            else if (choice === "pagar")
                nido._mostrarDialogoConfirmarPago(n, nombre)
        })
    }

    function openConfirmarPago(n, nombre, texto) {
        return Nav.openDialog(confirmDialog, {
            objectName: "confirmarPagoDialog",
            title: "Confirmar Pago",
            text: texto,
            rejectText: "Cancelar",
            acceptText: "Pagar"
        }, function(yes) {
            if (yes === true)
                nido._procesarPagoYMostrarHash(n)
        })
    }

    function openIngresarHash(n, initial) {
        return Nav.openDialog(ingresarHashDialog, {nidoNumber: n, initialText: initial})
    }

    function openPagoConfirmado(n, hash) {
        return Nav.openDialog(pagoConfirmadoDialog, {nidoNumber: n, hash: hash}, function(copiar) {
            nido.continuarConHash(n, hash, copiar === true)
        })
    }

    function openAddRpcDialog() {
        return Nav.openDialog(addRpcDialog)
    }

    function confirmDeleteRpc(index) {
        const entry = nido.rpcList[index]
        if (!entry)
            return null
        return Nav.openDialog(confirmDialog, {
            objectName: "eliminarRpcDialog",
            title: "Confirmar eliminación",
            text: "¿Seguro que deseas eliminar este RPC?\n\n" + entry.url,
            rejectText: "Cancelar",
            acceptText: "Eliminar",
            acceptColor: Theme.error
        }, function(yes) {
            if (yes === true)
                nido.eliminarRpc(index)
        })
    }

    // ---- pieces ----------------------------------------------------------------------------

    // An icon button; `tip` is its tooltip, `accessibleName` what a screen reader says it does.
    component SmallIconButton: ToolButton {
        id: iconButton
        property string tip
        property string accessibleName: tip
        font.pixelSize: 16
        implicitWidth: 40
        implicitHeight: 40
        focusPolicy: Qt.StrongFocus
        Accessible.name: accessibleName
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        ToolTip.text: tip
        ToolTip.visible: tip.length > 0 && hovered
        ToolTip.delay: 500
    }

    component Frame: Rectangle {
        default property alias content: inner.data
        property alias spacing: inner.spacing
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 24
        color: "#111111"
        border.color: "#555555"
        border.width: 1
        radius: 8
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
        }
    }

    // Plain box: label, the value (justified, wrapping) and a copy button.
    component InfoBox: Frame {
        id: box
        property string label
        property string value
        property string copyName: "Copiar"
        Label {
            Layout.fillWidth: true
            text: box.label
            color: Theme.primary
            font.bold: true
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: box.value
                color: Theme.text
                font.family: "monospace"
                font.pixelSize: 13
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignJustify
            }
            SmallIconButton {
                objectName: box.objectName + "Copy"
                text: "📋"
                tip: "Copiar"
                accessibleName: box.copyName
                onClicked: nido._copyToClipboard(box.value)
            }
        }
    }

    // Protected box: hidden behind a lock until "Ver"; copyable only while shown. `what` names
    // the secret for a screen reader ("frase de recuperación", "clave privada"); `words` shows
    // the value as numbered words that never break inside a word, otherwise it is shown in
    // groups of four characters.
    component ProtectedInfoBox: Frame {
        id: pbox
        property string label
        property string value
        property string what
        property bool words: false
        property bool shown: false
        signal toggle()
        Label {
            Layout.fillWidth: true
            text: pbox.label
            color: Theme.primary
            font.bold: true
            wrapMode: Text.Wrap
        }
        // The value while shown (`text` is the value itself): the phrase as "1. word" cells, as
        // many to a row as fit, numbered row by row; the key in groups of four characters
        // after the "0x", its lines breaking only between groups.
        ColumnLayout {
            objectName: pbox.objectName + "Value"
            readonly property string text: pbox.shown ? pbox.value : ""
            visible: pbox.shown
            Layout.fillWidth: true
            GridLayout {
                id: wordGrid
                objectName: pbox.objectName + "Words"
                readonly property var list: pbox.words ? parent.text.split(/\s+/).filter(w => w.length > 0) : []
                readonly property int cellWidth: 118
                visible: pbox.words
                Layout.fillWidth: true
                columns: Math.max(1, Math.floor((width + columnSpacing) / (cellWidth + columnSpacing)))
                columnSpacing: 6
                rowSpacing: 4
                Repeater {
                    model: wordGrid.list
                    delegate: Label {
                        required property string modelData
                        required property int index
                        objectName: "palabra" + (index + 1)
                        Layout.preferredWidth: wordGrid.cellWidth
                        text: (index + 1) + ". " + modelData
                        color: Theme.text
                        font.family: "monospace"
                        font.pixelSize: 14
                        wrapMode: Text.NoWrap
                    }
                }
            }
            Label {
                objectName: pbox.objectName + "Groups"
                visible: !pbox.words
                Layout.fillWidth: true
                text: {
                    const v = parent.text
                    if (pbox.words || v.length === 0)
                        return ""
                    const hex = v.startsWith("0x")
                    const body = hex ? v.substr(2) : v
                    return (hex ? "0x " : "") + (body.match(/.{1,4}/g) || []).join(" ")
                }
                color: Theme.text
                font.family: "monospace"
                font.pixelSize: 14
                wrapMode: Text.WordWrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                visible: !pbox.shown
                Layout.fillWidth: true
                text: "🔒"
                font.pixelSize: 22
            }
            Item {
                visible: pbox.shown
                Layout.fillWidth: true
            }
            ZButton {
                objectName: pbox.objectName + "Toggle"
                text: pbox.shown ? "Ocultar" : "Ver"
                Accessible.name: (pbox.shown ? "Ocultar " : "Ver ") + pbox.what
                implicitHeight: 40
                fontSize: 14
                onClicked: pbox.toggle()
            }
            SmallIconButton {
                objectName: pbox.objectName + "Copy"
                visible: pbox.shown
                text: "📋"
                tip: "Copiar"
                accessibleName: "Copiar " + pbox.what
                onClicked: nido.copiarSecreto(pbox.value)
            }
        }
    }

    component Paragraph: Label {
        // Plain text; emoji that the text font would draw in black and white get the colour font.
        property string plain
        text: EmojiText.rich(plain)
        Accessible.name: plain
        textFormat: Text.RichText
        Layout.fillWidth: true
        color: Theme.text
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignJustify
    }

    // ---- title bar rows --------------------------------------------------------------------

    titleBarContent: [
        ColumnLayout {
            objectName: "titleRows"
            visible: nido.publicAddress.length > 0
            Layout.preferredWidth: screen.width - 24
            spacing: 0
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Label {
                    objectName: "balanceText"
                    text: nido.balanceText
                    color: Theme.primary
                    font.pixelSize: 15
                    font.bold: true
                }
                SmallIconButton {
                    objectName: "refreshBalanceButton"
                    text: "🔄"
                    tip: "Refrescar Balance"
                    onClicked: nido._fetchBalance(nido.publicAddress)
                }
            }
            // A credit waiting in the contract (a refused payment or refund): "Retirar" sends it to
            // this wallet.
            RowLayout {
                objectName: "pendienteRow"
                Layout.alignment: Qt.AlignHCenter
                visible: nido.moneyOut !== null && nido.moneyOut.hayPendiente
                Label {
                    objectName: "pendienteText"
                    text: nido.moneyOut ? "💰 Pendiente: " + nido.moneyOut.pendienteBnb + " BNB" : ""
                    color: Theme.text
                    font.pixelSize: 13
                }
                ZButton {
                    objectName: "retirarButton"
                    text: "Retirar"
                    fontSize: 13
                    implicitHeight: 34
                    enabled: nido.moneyOut !== null && !nido.moneyOut.ocupado
                    onClicked: nido.moneyOut.retirar()
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Label {
                    objectName: "contractText"
                    text: "Contrato: " + nido.shortText(nido.contractAddress)
                    color: Theme.text
                    font.pixelSize: 13
                }
                SmallIconButton {
                    objectName: "copyContractButton"
                    text: "📋"
                    tip: "Copiar contrato"
                    onClicked: nido.copyContract()
                }
            }
        }
    ]

    // ---- page ------------------------------------------------------------------------------

    ScrollView {
        id: scroll
        objectName: "nidoScroll"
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

        Item {
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 2 * Theme.gap
            // A click on the page's text gives it the keys (PageDown, End, ...).
            TapHandler { onTapped: screen.focusPage() }

            ColumnLayout {
                id: column
                objectName: "nidoColumn"
                width: Math.min(600, parent.width - 2 * Theme.gap - 12)
                x: (parent.width - 12 - width) / 2
                y: Theme.gap
                spacing: Theme.gap

                // Money left in earlier contracts: one row per exit, its button when it is open. At
                // the page's top, where it scrolls with the rest however many rows there are.
                ColumnLayout {
                    objectName: "contratosAnteriores"
                    Layout.fillWidth: true
                    visible: nido.contratosAnteriores !== null && nido.contratosAnteriores.salidas.length > 0
                    spacing: 4
                    Label {
                        Layout.fillWidth: true
                        readonly property string plain: "📦 Contratos anteriores: tu dinero sigue allí y puedes sacarlo."
                        text: EmojiText.rich(plain)
                        Accessible.name: plain
                        textFormat: Text.RichText
                        color: Theme.text
                        font.pixelSize: 15
                        wrapMode: Text.Wrap
                        font.bold: true
                    }
                    Repeater {
                        model: nido.contratosAnteriores ? nido.contratosAnteriores.salidas : []
                        delegate: RowLayout {
                            id: anterior
                            required property var modelData
                            required property int index
                            objectName: "salidaAnterior" + index
                            Layout.fillWidth: true
                            Label {
                                objectName: "salidaAnteriorText" + anterior.index
                                Layout.fillWidth: true
                                text: EmojiText.rich(anterior.modelData.texto)
                                Accessible.name: anterior.modelData.texto
                                textFormat: Text.RichText
                                color: Theme.text
                                font.pixelSize: 14
                                wrapMode: Text.Wrap
                            }
                            ZButton {
                                objectName: "salidaAnteriorButton" + anterior.index
                                text: anterior.modelData.boton
                                fontSize: 14
                                implicitHeight: 34
                                visible: anterior.modelData.abierta
                                enabled: !nido.contratosAnteriores.ocupado
                                onClicked: nido.contratosAnteriores.salir(anterior.index)
                            }
                        }
                    }
                }

                Label {
                    objectName: "introTitulo"
                    Layout.fillWidth: true
                    text: "¡Disfruta mi juego blockchain! 🎉"
                    color: Theme.primary
                    font.pixelSize: 22
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Paragraph {
                    plain: "Sigue estos pasos para comenzar:\n\n1. 🏦 Genera tu billetera blockchain\n2. 💰 Deposita fondos en tu dirección\n3. 🎮 Elige tu nido cripto\n4. 🏆 Juega y disfruta"
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignLeft
                }

                Paragraph {
                    plain: "⚠️ ADVERTENCIA IMPORTANTE:\n\nCuando generes la billetera guarda muy bien tus 12 palabras y clave privada, ya que, si no lo haces, perderás todos tus fondos sin reclamo y nadie te puede ayudar a recuperarlos."
                    color: Theme.primary
                }

                Paragraph {
                    plain: "⚠️ ADVERTENCIA IMPORTANTE: esto no es una billetera personal."
                    color: Theme.primary
                    font.bold: true
                }

                ZButton {
                    objectName: "generarButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(320, column.width)
                    text: "Generar Billetera Blockchain"
                    enabled: !nido.walletLoaded && !nido.isLoading && !nido.isGenerating
                    textColor: Theme.primary
                    disabledTextColor: "#777777"
                    borderColor: enabled ? Theme.primary : "#555555"
                    onClicked: nido.generateWallet()
                }
                ZButton {
                    objectName: "restaurarButton"
                    visible: !nido.walletLoaded
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(320, column.width)
                    text: "Restaurar billetera"
                    enabled: !nido.isLoading && !nido.isGenerating
                    disabledTextColor: "#777777"
                    onClicked: screen.openRestoreDialog()
                }

                // Wallet section.
                ColumnLayout {
                    objectName: "walletSection"
                    visible: nido.walletLoaded
                    Layout.fillWidth: true
                    spacing: Theme.smallGap

                    ProtectedInfoBox {
                        objectName: "mnemonicBox"
                        label: "12 Palabras de Recuperación:"
                        value: nido.mnemonic
                        what: "frase de recuperación"
                        words: true
                        shown: nido.showMnemonic
                        onToggle: nido.showMnemonic = !nido.showMnemonic
                    }
                    ProtectedInfoBox {
                        objectName: "privateKeyBox"
                        label: "Clave Privada:"
                        value: nido.privateKey
                        what: "clave privada"
                        shown: nido.showPrivateKey
                        onToggle: nido.showPrivateKey = !nido.showPrivateKey
                    }
                    InfoBox {
                        objectName: "addressBox"
                        label: "Dirección Pública:"
                        value: nido.publicAddress
                        copyName: "Copiar dirección pública"
                    }
                    InfoBox {
                        objectName: "userIdBox"
                        label: "ID de Usuario:"
                        value: nido.userId
                        copyName: "Copiar ID de usuario"
                    }
                    InfoBox {
                        objectName: "signatureBox"
                        label: "Firma del ID:"
                        value: nido.userIdSignature
                        copyName: "Copiar firma del ID"
                    }

                    // Deposit.
                    Frame {
                        objectName: "depositSection"
                        Label {
                            Layout.fillWidth: true
                            text: "Depositar"
                            color: Theme.primary
                            font.pixelSize: 17
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Label {
                                Layout.fillWidth: true
                                text: nido.publicAddress
                                color: Theme.text
                                font.family: "monospace"
                                font.pixelSize: 13
                                wrapMode: Text.WrapAnywhere
                                horizontalAlignment: Text.AlignHCenter
                            }
                            SmallIconButton {
                                objectName: "depositCopy"
                                text: "📋"
                                tip: "Copiar"
                                accessibleName: "Copiar dirección de depósito"
                                onClicked: nido._copyToClipboard(nido.publicAddress)
                            }
                        }
                    }

                    // Withdrawal.
                    Frame {
                        objectName: "withdrawalSection"
                        Label {
                            Layout.fillWidth: true
                            text: "Cómo Retirar"
                            color: Theme.primary
                            font.pixelSize: 17
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                        }
                        Paragraph {
                            plain: "Tú controlas tus 12 palabras y tu clave privada: con ellas puedes manejar tus fondos desde cualquier billetera Web3 compatible con EVM."
                        }
                        Paragraph {
                            plain: "Importa tu clave privada o tus 12 palabras en una billetera segura y podrás retirar tus fondos cuando quieras."
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "ADVERTENCIA"
                            color: "red"
                            font.pixelSize: 16
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                        }
                        Paragraph {
                            plain: "Zumbelo no se hace responsable por el robo o la pérdida de tus 12 palabras, de tu clave privada ni de tus fondos."
                        }
                        Paragraph {
                            plain: "Tienes el control total: Zumbelo no guarda estos datos en ningún lugar. No hay servidores ni servicios externos; todo queda en la aplicación, en tu dispositivo."
                        }
                        Paragraph {
                            plain: "Esta dirección paga las entradas a los nidos y recibe el premio cuando ganas."
                        }
                        Paragraph {
                            plain: "Lo mejor es pasar tus ganancias a otra billetera personal."
                        }
                        Paragraph {
                            plain: "⚠️ No hay reclamos de ningún tipo."
                            font.bold: true
                        }
                    }
                }

                ZButton {
                    objectName: "reglasButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.minimumWidth: 200
                    Layout.preferredWidth: Math.max(200, implicitWidth)
                    text: "Ver reglas del juego"
                    textColor: Theme.primary
                    backgroundColor: "black"
                    borderColor: "white"
                    onClicked: Nav.openDialog(reglasDialog)
                }

                // Endpoint settings.
                Frame {
                    objectName: "rpcSettings"
                    spacing: Theme.smallGap

                    Label {
                        Layout.fillWidth: true
                        text: "Cambiar RPC"
                        color: Theme.text
                        font.pixelSize: 17
                        font.bold: true
                    }
                    Label {
                        Layout.fillWidth: true
                        textFormat: Text.RichText
                        readonly property string plain: "⚠️ AVISO IMPORTANTE: la lista de RPCs oficiales de la BNB Chain no garantiza que siempre estén disponibles ni que no te puedan bloquear la IP. Si alguno falla o no está disponible, considera agregar uno tuyo o ajeno bajo tu propia responsabilidad."
                        text: EmojiText.rich(plain)
                        Accessible.name: plain
                        color: Theme.primary
                        font.bold: true
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    Label {
                        text: "Elegir RPC"
                        color: Theme.text
                        font.pixelSize: 13
                    }
                    ComboBox {
                        id: rpcCombo
                        objectName: "rpcCombo"
                        Accessible.name: "Elegir RPC"
                        Layout.fillWidth: true
                        model: nido.rpcUrls
                        displayText: nido.selectedRpc ? nido.selectedRpc.url : ""
                        contentItem: Label {
                            leftPadding: 12
                            rightPadding: rpcCombo.indicator.width
                            text: rpcCombo.displayText
                            color: Theme.text
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                        delegate: ItemDelegate {
                            required property string modelData
                            width: rpcCombo.width
                            contentItem: Label {
                                text: modelData
                                color: Theme.text
                                elide: Text.ElideRight
                            }
                        }
                        onActivated: index => nido.elegirRpc(nido.rpcUrls[index])
                    }
                    // The health hint: another built-in endpoint answered lately. Switching is
                    // the player's choice.
                    ColumnLayout {
                        objectName: "rpcSugerencia"
                        visible: nido.sugerenciaRpc.length > 0
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "rpcSugerenciaTexto"
                            Layout.fillWidth: true
                            textFormat: Text.RichText
                            text: EmojiText.rich(nido.mensajeSugerenciaRpc)
                            Accessible.name: nido.mensajeSugerenciaRpc
                            color: Theme.primary
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                        ZButton {
                            objectName: "usarRpcSugeridoButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Cambiar a este RPC"
                            onClicked: nido.usarRpcSugerido()
                        }
                    }
                    ZButton {
                        objectName: "agregarRpcButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Agregar RPC"
                        onClicked: screen.openAddRpcDialog()
                    }

                    ColumnLayout {
                        objectName: "addedRpcs"
                        visible: nido.rpcList.length > nido.builtInCount
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: "RPCs agregados:"
                            color: Theme.text
                            font.bold: true
                        }
                        Repeater {
                            model: nido.rpcList.length > nido.builtInCount ? nido.rpcList.slice(nido.builtInCount) : []
                            delegate: RowLayout {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                Label {
                                    Layout.fillWidth: true
                                    text: modelData.url
                                    color: Theme.text
                                    font.pixelSize: 13
                                    elide: Text.ElideRight
                                }
                                SmallIconButton {
                                    objectName: "deleteRpc" + (index + nido.builtInCount)
                                    text: "🗑️"
                                    tip: "Eliminar RPC"
                                    accessibleName: "Eliminar RPC " + modelData.url
                                    onClicked: screen.confirmDeleteRpc(index + nido.builtInCount)
                                }
                            }
                        }
                    }

                    Label {
                        text: "RPC actual"
                        color: Theme.text
                        font.bold: true
                    }
                    Label {
                        objectName: "noRpcText"
                        visible: !nido.selectedRpc
                        text: "Ningún RPC seleccionado"
                        color: "grey"
                    }
                    Rectangle {
                        objectName: "currentRpcBox"
                        visible: !!nido.selectedRpc
                        Layout.fillWidth: true
                        implicitHeight: currentRpcText.implicitHeight + 16
                        color: "transparent"
                        border.color: Theme.primary
                        border.width: 1
                        radius: 6
                        Label {
                            id: currentRpcText
                            anchors.fill: parent
                            anchors.margins: 8
                            text: nido.selectedRpc ? "URL: " + nido.selectedRpc.url + "\nChainID: " + nido.selectedRpc.chainId : ""
                            color: Theme.text
                            font.pixelSize: 13
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                }

                Label {
                    objectName: "sinContratoTexto"
                    visible: screen.sinContrato
                    Layout.fillWidth: true
                    readonly property string plain: "⚠️ Esta versión no tiene configurado el contrato del juego: no se puede entrar a los nidos."
                    text: EmojiText.rich(plain)
                    Accessible.name: plain
                    textFormat: Text.RichText
                    color: Theme.error
                    font.pixelSize: 15
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                Label {
                    objectName: "nidosHeading"
                    Layout.fillWidth: true
                    text: "Selecciona tu Nido:"
                    color: Theme.text
                    font.pixelSize: 18
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                }

                ZButton {
                    objectName: "infoImportanteButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "ℹ️ Mostrar información importante"
                    Accessible.name: "Mostrar información importante"
                    fontSize: 14
                    onClicked: Nav.openDialog(infoDialog)
                }

                Repeater {
                    model: 3
                    delegate: ZButton {
                        required property int index
                        readonly property int nidoNumber: index + 1
                        readonly property string nombre: "Nido Cripto " + nidoNumber
                        objectName: "nidoButton" + nidoNumber
                        Layout.fillWidth: true
                        Layout.preferredHeight: 60
                        text: {
                            nido.preciosVisuales   // redrawn when the prices change
                            return nido.nestLabel(nombre, nidoNumber)
                        }
                        enabled: nido.walletLoaded && !screen.sinContrato
                        textColor: Theme.primary
                        disabledTextColor: "#777777"
                        borderColor: enabled ? Theme.primary : "#555555"
                        fontSize: 17
                        onClicked: nido._mostrarOpcionesNido(nidoNumber, nombre)
                    }
                }

                // The wallet's draws: follow a running one, see the winners and the refunds.
                ZButton {
                    objectName: "misSorteosButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(320, column.width)
                    text: "🎟️ Mis sorteos"
                    Accessible.name: "Mis sorteos"
                    enabled: nido.walletLoaded && !screen.sinContrato && nido.selectedRpcUrl !== ""
                    textColor: Theme.primary
                    disabledTextColor: "#777777"
                    borderColor: enabled ? Theme.primary : "#555555"
                    onClicked: Nav.push("qrc:/Zumbelo/Sorteos/SorteosScreen.qml", nido.valoresSorteos())
                }

                Footer {
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.gap
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.lottieqt
import Zumbelo
import Zumbelo.Widgets
import Zumbelo.Incubadora

// The incubator: follows the basket's draw to the winner, drawn from its state alone. It
// never closes on a back action: it asks, and only its state leaves (for a fresh nest screen).
ZScreen {
    id: screen

    objectName: "incubadoraScreen"

    property string rpcUrl
    property string contractAddress
    property string contractAbi
    property int nido
    property int canasta
    property int numeroJugador
    property double bloqueEntrada
    // The entry's round; -1 when unknown (also when not given, or given as anything but a whole
    // number from 0 on): the state reads it from the wallet's entries.
    property var ronda: -1
    property string walletAddress
    // The chain the contract lives on, for the explorer links (0: none).
    property int chainId

    interceptBack: true
    titleColor: Theme.primary
    scrollFlickable: scroll.contentItem
    onBackRequested: confirmarSalida()

    titleBarContent: Label {
        objectName: "nidoCanastaTitulo"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.smallGap
        text: "Nido " + screen.nido + " - Canasta " + screen.canasta
        color: Theme.text
        font.pixelSize: 16
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
    }

    IncubadoraState {
        id: inc
        objectName: "incubadoraState"
        rpcUrl: screen.rpcUrl
        contractAddress: screen.contractAddress
        contractAbi: screen.contractAbi
        nido: screen.nido
        canasta: screen.canasta
        numeroJugador: screen.numeroJugador
        bloqueEntrada: screen.bloqueEntrada
        ronda: Number.isInteger(screen.ronda) && screen.ronda >= 0 ? screen.ronda : -1
        walletAddress: screen.walletAddress
        chainId: screen.chainId
        onMensaje: (texto, duracionMs) => Nav.showMessage(texto, duracionMs)
        onConfirmarSalidaCanasta: (titulo, texto) => screen.abrirDialogo(confirmDialog, {
            objectName: "reembolsoCanastaDialog",
            title: titulo,
            text: texto,
            rejectText: "Cancelar",
            acceptText: "Reembolsar"
        }, function(ok) { inc.responderSalida(ok === true) })
        // The refund still unconfirmed: wait, speed it up or cancel it, confirmed with its fee line.
        onSalidaPendiente: (titulo, texto) => screen.abrirDialogo(salidaPendienteDialog, {title: titulo, texto: texto},
            function(choice) {
                if (choice === "acelerar")
                    inc.reemplazarSalida(false)
                else if (choice === "cancelar")
                    inc.reemplazarSalida(true)
            })
        onConfirmarReemplazoSalida: (titulo, texto, aceptar) => screen.abrirDialogo(confirmDialog, {
            objectName: "confirmarReemplazoSalidaDialog", title: titulo, text: texto,
            acceptText: aceptar, rejectText: "Volver"
        }, function(ok) { inc.responderReemplazoSalida(ok === true) })
        onSalirAlNido: {
            screen.cerrarDialogos()
            Nav.replaceAll("qrc:/Zumbelo/Nido/NidoScreen.qml")
        }
    }

    Component.onCompleted: {
        inc.start()
        inc.consultarSalida()
    }
    Component.onDestruction: {
        cerrarDialogos()
        inc.close()
    }

    // The back and information dialogs this screen opened. They leave with the screen, at once
    // (no fade over the next screen), and an answer that comes after it left is dropped: the
    // callbacks check `vida`, a plain object that outlives the screen's own scope.
    property var vida: ({abierta: true})
    property var dialogos: []
    function abrirDialogo(component, properties, onResult) {
        const vida = screen.vida
        const d = Nav.openDialog(component, properties, function(r) {
            if (vida.abierta && onResult)
                onResult(r)
        })
        if (d) {
            dialogos = dialogos.filter(x => !!x).concat([d])
            d.closed.connect(function() {
                if (vida.abierta)
                    screen.dialogos = screen.dialogos.filter(x => x !== d)
            })
        }
        return d
    }
    function cerrarDialogos() {
        vida.abierta = false
        const abiertos = dialogos
        dialogos = []
        for (let i = 0; i < abiertos.length; ++i) {
            const d = abiertos[i]
            if (d) {
                d.exit = null
                d.close()
            }
        }
    }

    function acortar(t) {
        return t.length > 10 ? t.substr(0, 6) + "..." + t.substr(t.length - 4) : t
    }

    function confirmarSalida() {
        return abrirDialogo(confirmDialog, {
            objectName: "salirIncubadoraDialog",
            title: "¿Quieres salir?",
            text: "No pasa nada, ya estás participando.\n\n",
            rejectText: "Cancelar",
            acceptText: "Salir",
            acceptColor: Theme.error
        }, function(yes) { inc.confirmarSalida(yes === true) })
    }

    Component {
        id: confirmDialog
        ConfirmDialog {}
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

    Component {
        id: infoDialog
        InfoDialog {
            objectName: "infoIncubadoraDialog"
            title: "Información importante"
            textBold: true
            text: "✅ Cuando el contador de participantes se llene, comienza el proceso del sorteo. Los temporizadores dan tiempo a la Blockchain para procesar las operaciones.\n\n"
                + "✅ El ganador se detecta automáticamente mediante el evento de la Blockchain. La información de espera cambia cuando llega el ganador.\n\n"
                + "🔄 Como respaldo, la aplicación realiza consultas periódicas por si el evento todavía no ha sido recibido por tu RPC. Estas consultas están limitadas para evitar sobrecargar el nodo.\n\n"
                + "⚠️ Si tu dispositivo tarda unos segundos más que otros en mostrar el ganador, no significa que haya un problema. Cada dispositivo depende de la respuesta de su propio RPC y de la congestión de la red.\n\n"
                + "🔒 La Blockchain y el contrato son la fuente de verdad del sorteo."
        }
    }

    component Centred: Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.bold: true
        font.pixelSize: 18
    }

    component Esperando: ColumnLayout {
        Layout.fillWidth: true
        Centred {
            readonly property string plain: "⏳ Esperando evento del ganador..."
            text: EmojiText.rich(plain)
            Accessible.name: plain
            textFormat: Text.RichText
            color: "#FF9800"
        }
    }

    ScrollView {
        id: scroll
        objectName: "incubadoraScroll"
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
                width: Math.min(600, parent.width - 2 * Theme.gap - 12)
                x: (parent.width - 12 - width) / 2
                y: Theme.gap
                spacing: Theme.gap

                // Sections that show only later in a draw are made when they show (Loaders),
                // so the screen opens with little more than what its first frame draws.

                // ---- the phase display ------------------------------------------------
                Loader {
                    active: inc.faseEnviandoHuevos
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "faseEnviandoHuevos"
                        Layout.fillWidth: true
                        spacing: Theme.smallGap
                        Centred {
                            objectName: "faseEnviandoHuevosTexto"
                            readonly property string plain: "⏱️ Cargando huevos en la incubadora: " + inc.tiempoTexto
                            text: EmojiText.rich(plain)
                            Accessible.name: plain
                            textFormat: Text.RichText
                            color: "#00E676"
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: vrf.implicitHeight + 20
                            color: "transparent"
                            border.color: Theme.primary
                            border.width: 1
                            radius: 8
                            RowLayout {
                                id: vrf
                                anchors.fill: parent
                                anchors.margins: 10
                                Label { text: EmojiText.rich("⚠️"); Accessible.name: "⚠️"; textFormat: Text.RichText; font.pixelSize: 20 }
                                Label {
                                    objectName: "vrfTexto"
                                    Layout.fillWidth: true
                                    text: "Sorteo seguro, íntegro e inmutable con el Sistema VRF de un Oráculo. Revisa el contrato en la blockchain."
                                    color: Theme.primary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
                Centred {
                    objectName: "faseAbriendoHuevoTexto"
                    visible: inc.faseAbriendoHuevo
                    text: "🕵️ Buscando huevo ganador: " + inc.tiempoTexto
                    color: "#FF9800"
                }
                // Made only while a phase runs: a hidden player would go on drawing frames.
                Loader {
                    active: inc.faseEnviandoHuevos || inc.faseAbriendoHuevo
                    visible: active
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 300
                    Layout.preferredHeight: 300
                    sourceComponent: LottieAnimation {
                        objectName: "animacionFase"
                        width: 300
                        height: 300
                        source: inc.faseAbriendoHuevo ? "qrc:/assets/animations/abriendo_huevo.json"
                                                       : "qrc:/assets/animations/incubadora.json"
                        loops: LottieAnimation.Infinite
                        autoPlay: true
                    }
                }
                Centred {
                    objectName: "graciasTexto"
                    visible: !inc.faseEnviandoHuevos && !inc.faseAbriendoHuevo && inc.mostrandoGanador
                    text: "🙏 ¡Gracias por participar!"
                    color: Theme.primary
                }
                ColumnLayout {
                    objectName: "participantesBloque"
                    visible: !inc.faseEnviandoHuevos && !inc.faseAbriendoHuevo && !inc.mostrandoGanador
                             && (!inc.temporizadoresFinalizados || inc.ganadorEncontrado)
                    Layout.fillWidth: true
                    spacing: Theme.smallGap
                    Centred {
                        objectName: "participantesTexto"
                        text: "👥 Participantes " + inc.participantes + "/10"
                        color: Theme.primary
                    }
                    ZButton {
                        objectName: "infoIncubadoraButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "ℹ️ Mostrar información importante"
                        backgroundColor: "#1565C0"
                        borderColor: "#1565C0"
                        fontSize: 14
                        onClicked: screen.abrirDialogo(infoDialog)
                    }
                    Label {
                        objectName: "proximaActualizacion"
                        Layout.fillWidth: true
                        visible: inc.pollingActivo && inc.segundosProximaActualizacion > 0
                        text: "Próxima actualización en " + inc.segundosProximaActualizacion + "s"
                        color: "#9E9E9E"
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                Loader {
                    active: !inc.faseEnviandoHuevos && !inc.faseAbriendoHuevo && !inc.mostrandoGanador
                            && inc.temporizadoresFinalizados && !inc.ganadorEncontrado && !inc.anulada
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "esperandoGanador"
                        Layout.fillWidth: true
                        Esperando {}
                        Label {
                            Layout.fillWidth: true
                            text: "La blockchain todavía no ha reflejado el evento en el nodo."
                            color: "#BDBDBD"
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }

                // ---- the winner status under the phase ---------------------------------
                Loader {
                    active: inc.sorteoIniciado && !inc.mostrandoGanador && !inc.anulada
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "estadoGanador"
                        Layout.fillWidth: true
                        readonly property bool conocido: inc.ganadorEncontrado && inc.numeroGanador > 0
                                                         && inc.direccionGanador.length > 0
                        Esperando { visible: !parent.conocido }
                        Centred {
                            objectName: "ganadorFueTexto"
                            visible: parent.conocido
                            text: "🏆 El ganador fue el Nº " + inc.numeroGanador
                            color: Theme.primary
                        }
                        Centred {
                            objectName: "ganasteTexto"
                            visible: parent.conocido && inc.ganeYo
                            text: inc.premioBnb.length > 0 ? "🎉 ¡Ganaste " + inc.premioBnb + " BNB!" : "🎉 ¡Ganaste!"
                            color: "#00E676"
                        }
                        Label {
                            visible: parent.conocido
                            Layout.fillWidth: true
                            text: screen.acortar(inc.direccionGanador)
                            color: "#BDBDBD"
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }

                // ---- the payout message -------------------------------------------------
                // Orange for a prize or refund that could not be delivered (cases 1 to 3), bright
                // green for a refund received (case 4).
                Loader {
                    active: inc.casoMensajePagos > 0
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Rectangle {
                        id: mensajePagos
                        objectName: "mensajePagos"
                        readonly property color tono: inc.casoMensajePagos === 4 ? "#00E676" : "#FF9800"
                        Layout.fillWidth: true
                        implicitHeight: pagos.implicitHeight + 24
                        color: "#1FFFFFFF"
                        border.color: tono
                        border.width: 2
                        radius: 8
                        ColumnLayout {
                            id: pagos
                            anchors.fill: parent
                            anchors.margins: 12
                            Centred {
                                objectName: "mensajePagosTitulo"
                                text: EmojiText.rich(inc.tituloMensajePagos)
                                Accessible.name: inc.tituloMensajePagos
                                textFormat: Text.RichText
                                color: mensajePagos.tono
                                font.pixelSize: 18
                            }
                            Label {
                                objectName: "mensajePagosTexto"
                                Layout.fillWidth: true
                                text: EmojiText.rich(inc.textoMensajePagos)
                                Accessible.name: inc.textoMensajePagos
                                textFormat: Text.RichText
                                color: Theme.text
                                font.pixelSize: 14
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignJustify
                            }
                            Label {
                                objectName: "mensajePagosRetiro"
                                visible: inc.lineaRetiro.length > 0
                                Layout.fillWidth: true
                                text: EmojiText.rich(inc.lineaRetiro)
                                Accessible.name: inc.lineaRetiro
                                textFormat: Text.RichText
                                color: Theme.primary
                                font.pixelSize: 14
                                font.bold: true
                                wrapMode: Text.Wrap
                            }
                            ZButton {
                                objectName: "verEnExploradorButton"
                                visible: inc.urlEventos.toString().length > 0
                                Layout.alignment: Qt.AlignHCenter
                                text: inc.textoVerEnExplorador
                                fontSize: 14
                                onClicked: inc.abrirEventos()
                            }
                        }
                    }
                }

                // ---- a voided round: the exit countdown without a winner -------------------
                Loader {
                    active: inc.anulada && inc.limpiando
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "saliendoAnulada"
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: "🧹 Limpiando incubadora..."
                            color: "#9E9E9E"
                            horizontalAlignment: Text.AlignHCenter
                        }
                        Label {
                            objectName: "saliendoAnuladaTexto"
                            Layout.fillWidth: true
                            text: "Saliendo en " + inc.segundosSalida + " segundos"
                            color: "#9E9E9E"
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }

                // ---- the refund of a stalled basket --------------------------------------
                Loader {
                    active: inc.reembolsoCanastaAbierto && !inc.mostrandoGanador
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "reembolsoCanasta"
                        Layout.fillWidth: true
                        spacing: Theme.smallGap
                        Label {
                            Layout.fillWidth: true
                            readonly property string plain: "⌛ Esta canasta pasó su plazo sin sorteo: puedes pedir al contrato que te devuelva tu entrada."
                            text: EmojiText.rich(plain)
                            Accessible.name: plain
                            textFormat: Text.RichText
                            color: Theme.text
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                        ZButton {
                            objectName: "reembolsarCanastaButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "💸 Reembolsar canasta"
                            enabled: !inc.salidaOcupada
                            onClicked: inc.reembolsarCanasta()
                        }
                    }
                }

                // ---- the player's egg, or the highlighted winner ---------------------
                ColumnLayout {
                    objectName: "miHuevo"
                    visible: !inc.mostrandoGanador
                    Layout.fillWidth: true
                    spacing: Theme.smallGap
                    Centred {
                        text: "🎯 TU NÚMERO"
                        color: "#42A5F5"
                    }
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 140
                        implicitHeight: 180
                        radius: 80
                        color: "#2A2A2A"
                        border.color: "#42A5F5"
                        border.width: 3
                        Label {
                            objectName: "miNumeroTexto"
                            anchors.centerIn: parent
                            text: inc.miNumero
                            color: "#42A5F5"
                            font.pixelSize: 72
                            font.weight: Font.Black
                            style: Text.Raised
                            styleColor: "#80000000"
                        }
                    }
                }
                Loader {
                    active: inc.mostrandoGanador
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ColumnLayout {
                        objectName: "ganadorDestacado"
                        Layout.fillWidth: true
                        spacing: Theme.smallGap
                        Centred {
                            objectName: "ganadorDestacadoTitulo"
                            text: inc.ganeYo ? "🏆 ¡GANASTE!" : "🏆 GANADOR"
                            color: Theme.primary
                        }
                        Centred {
                            objectName: "premioDestacadoTexto"
                            visible: inc.ganeYo && inc.premioBnb.length > 0
                            text: "Premio: " + inc.premioBnb + " BNB"
                            color: "#00E676"
                        }
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 180
                            implicitHeight: 220
                            radius: 90
                            color: "#2A2A2A"
                            border.color: Theme.primary
                            border.width: 5
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -6
                                radius: 96
                                color: "transparent"
                                border.color: "#33FFFFFF"
                                border.width: 4
                            }
                            ColumnLayout {
                                anchors.centerIn: parent
                                spacing: 4
                                Label {
                                    objectName: "numeroGanadorTexto"
                                    Layout.alignment: Qt.AlignHCenter
                                    text: inc.numeroGanador
                                    color: Theme.primary
                                    font.pixelSize: 56
                                    font.bold: true
                                }
                                Label {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: screen.acortar(inc.direccionGanador)
                                    color: Theme.text
                                    font.pixelSize: 13
                                }
                                Label {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: "¡FELICIDADES!"
                                    color: "#00E676"
                                    font.bold: true
                                }
                            }
                        }
                        ColumnLayout {
                            objectName: "limpiandoIncubadora"
                            Layout.fillWidth: true
                            Layout.topMargin: Theme.gap
                            Label {
                                Layout.alignment: Qt.AlignHCenter
                                text: "🧼"
                                font.pixelSize: 28
                                opacity: 0.7
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "🧹 Limpiando incubadora..."
                                color: "#9E9E9E"
                                horizontalAlignment: Text.AlignHCenter
                            }
                            Label {
                                objectName: "saliendoTexto"
                                Layout.fillWidth: true
                                text: "Saliendo en " + inc.segundosSalida + " segundos"
                                color: "#9E9E9E"
                                horizontalAlignment: Text.AlignHCenter
                            }
                        }
                    }
                }

                Footer {
                    visible: !inc.mostrandoGanador
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.gap
                }
            }
        }
    }

    // ---- the notice layer ----------------------------------------------------------------
    Rectangle {
        objectName: "avisoIncubadora"
        anchors.fill: parent
        visible: inc.mostrarMensaje
        color: "#CC000000"
        z: 10
        MouseArea { anchors.fill: parent }   // nothing below is reachable while it shows

        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.8
            height: Math.min(aviso.implicitHeight + 32, parent.height - 2 * Theme.gap)
            color: "black"
            border.color: Theme.primary
            border.width: 2
            radius: 8
            Flickable {
                anchors.fill: parent
                anchors.margins: 16
                contentHeight: aviso.implicitHeight
                clip: true
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                    Accessible.name: "Desplazar el aviso"
                }
                ColumnLayout {
                    id: aviso
                    width: parent.width
                    spacing: Theme.smallGap
                    Centred {
                        readonly property string plain: "⚠️ ¡Ya estás participando!"
                        text: EmojiText.rich(plain)
                        Accessible.name: plain
                        textFormat: Text.RichText
                        color: Theme.primary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Ya estás participando aunque salgas de la App. Lee la información importante del botón ante cualquier duda.\n\nCuando se llene la canasta inician los temporizadores para dar oportunidad a la Blockchain.\n\n"
                        color: Theme.text
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignJustify
                    }
                    ZCheckBox {
                        objectName: "noVolverAMostrarCheck"
                        text: "No volver a mostrar"
                        checked: inc.noVolverAMostrar
                        onToggled: inc.noVolverAMostrar = checked
                    }
                    ZButton {
                        objectName: "entendidoButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Entendido"
                        textColor: Theme.primary
                        borderColor: Theme.primary
                        focus: true
                        onClicked: inc.entendido()
                    }
                }
            }
        }
    }
}

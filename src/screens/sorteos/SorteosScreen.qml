import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo
import Zumbelo.Sorteos

// "Mis sorteos": the wallet's draws, newest first. Each row: the nest, the basket and the
// number, the state, the date; "Seguir sorteo" on a running draw opens the incubator for it;
// "Ver en el explorador" where the row has a transaction and the chain an explorer;
// "Reembolsar canasta" on a running row whose basket is stalled past its time, and the unused
// payment hashes past their delay with their refund. Each exit asks its confirmation first.
ZScreen {
    id: screen

    objectName: "sorteosScreen"
    scrollFlickable: scroll.contentItem

    // The values from the nest screen (valoresSorteos).
    property string rpcUrl
    property string contractAddress
    property string contractAbi
    property string walletAddress
    property int chainId
    property var precios: ({})

    titleBarContent: Label {
        objectName: "sorteosTitulo"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.smallGap
        text: "🎟️ Mis sorteos"
        color: Theme.primary
        font.pixelSize: 18
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
    }

    SorteosScreenState {
        id: sorteos
        objectName: "sorteosState"
        rpcUrl: screen.rpcUrl
        contractAddress: screen.contractAddress
        contractAbi: screen.contractAbi
        walletAddress: screen.walletAddress
        chainId: screen.chainId
        precios: screen.precios
        onMessage: (text, durationMs) => Nav.showMessage(text, durationMs)
        onAbrirIncubadora: (valores) => Nav.push(incubadoraScreen, valores)
        onConfirmarSalida: (titulo, texto, aceptar) => Nav.openDialog(confirmDialog, {
            objectName: "confirmarSalidaDialog", title: titulo, text: texto,
            acceptText: aceptar, rejectText: "Cancelar"
        }, function(ok) { sorteos.responderSalida(ok === true) })
        // An exit still unconfirmed: wait, speed it up or cancel it, confirmed with its fee line.
        onSalidaPendiente: (titulo, texto) => Nav.openDialog(salidaPendienteDialog, {title: titulo, texto: texto},
            function(choice) {
                if (choice === "acelerar")
                    sorteos.reemplazarSalida(false)
                else if (choice === "cancelar")
                    sorteos.reemplazarSalida(true)
            })
        onConfirmarReemplazoSalida: (titulo, texto, aceptar) => Nav.openDialog(confirmDialog, {
            objectName: "confirmarReemplazoSalidaDialog", title: titulo, text: texto,
            acceptText: aceptar, rejectText: "Volver"
        }, function(ok) { sorteos.responderReemplazoSalida(ok === true) })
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
        id: confirmDialog
        ConfirmDialog {}
    }

    // By address: the incubator and its animation player load only when it opens.
    readonly property string incubadoraScreen: "qrc:/Zumbelo/Incubadora/Incubadora.qml"

    Component.onCompleted: sorteos.start()
    Component.onDestruction: sorteos.close()

    function colorDe(estado) {
        switch (estado) {
        case "ganado": return Theme.success
        case "enCurso": case "enviada": return Theme.primary
        case "reembolsado": case "pagoPendiente": return "#FF9800"
        default: return Theme.text
        }
    }

    ScrollView {
        id: scroll
        objectName: "sorteosScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Item {
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 2 * Theme.gap
            TapHandler { onTapped: screen.focusPage() }

            ColumnLayout {
                id: column
                objectName: "sorteosColumn"
                width: Math.min(600, parent.width - 2 * Theme.gap)
                x: (parent.width - width) / 2
                y: Theme.gap
                spacing: Theme.gap

                Label {
                    objectName: "sorteosAviso"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: EmojiText.rich(sorteos.aviso)
                    Accessible.name: sorteos.aviso
                    textFormat: Text.RichText
                    color: Theme.text
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                Repeater {
                    model: sorteos.filas
                    delegate: Rectangle {
                        id: fila
                        required property var modelData
                        required property int index
                        objectName: "sorteoFila" + index
                        Layout.fillWidth: true
                        implicitHeight: filaColumna.implicitHeight + 2 * Theme.smallGap + 4
                        color: Theme.background
                        radius: 6
                        border.color: screen.colorDe(modelData.estado)
                        border.width: 1

                        ColumnLayout {
                            id: filaColumna
                            x: Theme.smallGap + 2
                            y: Theme.smallGap + 2
                            width: parent.width - 2 * (Theme.smallGap + 2)
                            spacing: 4

                            Label {
                                objectName: "sorteoTitulo" + fila.index
                                Layout.fillWidth: true
                                text: fila.modelData.titulo
                                color: Theme.text
                                font.pixelSize: 16
                                font.bold: true
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "sorteoEstado" + fila.index
                                Layout.fillWidth: true
                                text: EmojiText.rich(fila.modelData.estadoTexto)
                                Accessible.name: fila.modelData.estadoTexto
                                textFormat: Text.RichText
                                color: screen.colorDe(fila.modelData.estado)
                                font.pixelSize: 15
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "sorteoFecha" + fila.index
                                visible: text !== ""
                                Layout.fillWidth: true
                                text: fila.modelData.fechaTexto
                                color: "#BBBBBB"
                                font.pixelSize: 13
                            }
                            Flow {
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                spacing: Theme.smallGap
                                visible: seguirButton.visible || explorerButton.visible || reembolsarButton.visible
                                ZButton {
                                    id: seguirButton
                                    objectName: "seguirButton" + fila.index
                                    visible: fila.modelData.seguir === true
                                    text: "Seguir sorteo"
                                    textColor: Theme.primary
                                    borderColor: Theme.primary
                                    fontSize: 14
                                    onClicked: sorteos.seguir(fila.index)
                                }
                                ZButton {
                                    id: reembolsarButton
                                    objectName: "reembolsarCanastaButton" + fila.index
                                    visible: fila.modelData.reembolsar === true
                                    text: "💸 Reembolsar canasta"
                                    Accessible.name: "Reembolsar canasta"
                                    textColor: "#FF9800"
                                    borderColor: "#FF9800"
                                    enabled: !sorteos.salidaOcupada && !sorteos.cargando
                                    fontSize: 14
                                    onClicked: sorteos.reembolsarCanasta(fila.index)
                                }
                                ZButton {
                                    id: explorerButton
                                    objectName: "explorerButton" + fila.index
                                    visible: fila.modelData.explorador !== ""
                                    text: "Ver en el explorador"
                                    fontSize: 14
                                    onClicked: sorteos.verEnExplorador(fila.index)
                                }
                            }
                        }
                    }
                }

                // ---- unused payment hashes past their delay, each with its refund ---------
                ColumnLayout {
                    objectName: "hashesReembolsables"
                    visible: sorteos.hashesReembolsables.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.smallGap
                    spacing: Theme.smallGap
                    Label {
                        Layout.fillWidth: true
                        readonly property string plain: "⌛ Pagos sin usar que pasaron su plazo: puedes pedir al contrato que te los devuelva."
                        text: EmojiText.rich(plain)
                        Accessible.name: plain
                        textFormat: Text.RichText
                        color: Theme.text
                        font.pixelSize: 15
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: sorteos.hashesReembolsables
                        delegate: RowLayout {
                            id: hashFila
                            required property var modelData
                            required property int index
                            objectName: "hashReembolsable" + index
                            Layout.fillWidth: true
                            spacing: Theme.smallGap
                            Label {
                                Layout.fillWidth: true
                                text: hashFila.modelData.texto
                                color: Theme.text
                                font.pixelSize: 14
                                elide: Text.ElideMiddle
                            }
                            ZButton {
                                objectName: "reembolsarHashButton" + hashFila.index
                                text: "💸 Reembolsar"
                                Accessible.name: "Reembolsar"
                                textColor: "#FF9800"
                                borderColor: "#FF9800"
                                enabled: !sorteos.salidaOcupada && !sorteos.cargando
                                fontSize: 14
                                onClicked: sorteos.reembolsarHash(hashFila.index)
                            }
                        }
                    }
                }

                ZButton {
                    objectName: "actualizarSorteosButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "🔄 Actualizar"
                    Accessible.name: "Actualizar"
                    enabled: !sorteos.cargando
                    fontSize: 14
                    onClicked: sorteos.actualizar()
                }
            }
        }
    }
}

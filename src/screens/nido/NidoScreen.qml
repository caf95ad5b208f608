import QtQuick
import Zumbelo

ZScreen {
    id: screen
    objectName: "nidoScreen"
}

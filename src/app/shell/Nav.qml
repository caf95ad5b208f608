pragma Singleton
import QtQuick
import QtQuick.Controls
import Zumbelo

// The navigation stack, the message bar and the dialogs, for every screen:
//   Nav.push(component, {props})   open a screen on top (a component or an address)
//   Nav.prepare(url)               compile a screen ahead, in the background
//   Nav.pop()                      close the top screen
//   Nav.back()                     the back action: the top screen may intercept it
//   Nav.replaceAll(component, {})  replace the whole stack by one new screen
//   Nav.showMessage(text[, ms])    message bar, 4 s unless a duration is given
//   Nav.openDialog(component, {props}, function(result) {...})
// ZumbeloApp installs the stack, the message bar and the overlay when it starts.
QtObject {
    property StackView stack: null
    property MessageBarState messageBar: null
    property Item overlay: null

    readonly property int depth: stack ? stack.depth : 0
    readonly property Item currentScreen: stack ? stack.currentItem : null

    // Screens compiled ahead (by address), so opening one only makes its objects.
    property var prepared: ({})

    // Compiles the screen at `url` in the background, once, while the player waits for
    // something that opens it. push() and replaceAll() take the compiled form when it is ready.
    function prepare(url) {
        if (!prepared[url])
            prepared[url] = Qt.createComponent(url, Component.Asynchronous)
    }

    function preparedOr(screen) {
        const c = (typeof screen === "string") ? prepared[screen] : undefined
        return (c && c.status === Component.Ready) ? c : screen
    }

    function push(screen, properties) {
        return stack.push(preparedOr(screen), properties || {}, StackView.Immediate)
    }

    function pop() {
        if (stack.depth > 1)
            stack.pop(StackView.Immediate)
    }

    function back() {
        const top = stack ? stack.currentItem : null
        if (!top)
            return
        if (top.interceptBack === true) {
            top.backRequested()
            return
        }
        pop()
    }

    function replaceAll(screen, properties) {
        stack.clear(StackView.Immediate)
        return stack.push(preparedOr(screen), properties || {}, StackView.Immediate)
    }

    function showMessage(text, durationMs) {
        if (durationMs === undefined)
            messageBar.show(text)
        else
            messageBar.show(text, durationMs)
    }

    function hideMessage() {
        messageBar.hide()
    }

    // Opens a dialog made from `component` (a ZDialog) with `properties`; `onResult`, when
    // given, receives what the dialog finished with (undefined when it was dismissed) at the
    // press that answers it, before the closing fade. The dialog is destroyed once it has
    // closed. Returns the dialog, so its owner can close it.
    function openDialog(component, properties, onResult) {
        const dialog = component.createObject(overlay, properties || {})
        if (!dialog) {
            console.warn("openDialog:", component.errorString())
            return null
        }
        if (onResult)
            dialog.finished.connect(onResult)
        dialog.destroyOnClose = true
        dialog.open()
        return dialog
    }
}

pragma Singleton
import QtQuick

// The dark theme's colours and the few sizes shared by every screen.
QtObject {
    readonly property color screenBackground: "black"
    readonly property color primary: "#FFEB3B"        // yellow
    readonly property color primaryText: "black"
    readonly property color secondary: "white"
    readonly property color secondaryText: "black"
    readonly property color surface: "black"
    readonly property color surfaceText: "white"
    readonly property color background: "#121212"
    readonly property color backgroundText: "white"
    readonly property color error: "#CF6679"
    readonly property color errorText: "black"
    readonly property color success: "#4CAF50"        // green
    readonly property color text: "white"
    readonly property color messageBarBackground: "#EEEEEE"
    readonly property color messageBarText: "black"

    readonly property int smallGap: 8
    readonly property int gap: 16
    readonly property int largeGap: 40
    readonly property int dialogMargin: 20
}

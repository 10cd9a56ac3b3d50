import QtQuick
import Marlune

// An override cell's mark: inherit a muted minus-circle outline, allow a green
// check, deny a cross in the error colour; `filled` draws allow and deny on a
// filled disc.
Item {
    id: mark
    property string cell: "inherit"
    property bool filled: true
    property int size: 24
    readonly property color tint: cell === "allow" ? "#4CAF50"
                                  : cell === "deny" ? Theme.colors.error : Theme.colors.onSurfaceVariant
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: mark.filled ? mark.tint : "transparent"
        border.width: mark.filled ? 0 : 2
        border.color: mark.tint
    }
    Text {
        anchors.centerIn: parent
        text: mark.cell === "allow" ? "\u2713" : mark.cell === "deny" ? "\u2715" : "\u2212"
        color: mark.filled ? "white" : mark.tint
        font.pixelSize: mark.size * 0.6
        font.weight: 700
    }
}

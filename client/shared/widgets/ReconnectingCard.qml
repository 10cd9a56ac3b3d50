import QtQuick
import Marlune

// What a list shows while it has nothing to show and a reconnect is pending.
Item {
    objectName: "reconnectingCard"
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12
        CircularProgress {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            strokeWidth: 2.5
            color: Theme.colors.primary
        }
        Text {
            objectName: "reconnectingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Reconnecting…"
            color: Theme.colors.onSurfaceVariant
            font: Theme.text.bodyMedium.font
        }
    }
}

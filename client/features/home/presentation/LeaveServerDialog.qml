import QtQuick
import QtQuick.Layouts
import Marlune

// "Leave Server": "Cancel" only closes; "Leave" closes and reports through
// `confirmed`.
ThemedDialog {
    id: dialog
    objectName: "LeaveServerDialog"
    title: "Leave Server"
    property string serverName
    signal confirmed()

    Text {
        objectName: "leaveServerText"
        width: dialog.availableWidth
        text: "Are you sure you want to leave \"" + dialog.serverName + "\"?"
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "leaveServerCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        DangerButton {
            objectName: "leaveServerConfirm"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Leave"
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    }
}

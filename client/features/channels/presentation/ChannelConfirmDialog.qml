import QtQuick
import QtQuick.Layouts
import Marlune

// A question of the channel list: the text, "Cancel" and the confirming
// button (filled on the error colour when `destructive`). Only the confirming
// button reports `confirmed`; "Cancel", Escape or a tap outside close it
// without a report.
ThemedDialog {
    id: dialog
    objectName: "channelConfirmDialog"
    property string message
    property string confirmText: "Confirm"
    property bool destructive: false
    signal confirmed()

    width: Math.min(400, (parent ? parent.width : 400) - 48)

    Text {
        objectName: "channelConfirmText"
        width: dialog.availableWidth
        text: dialog.message
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "channelConfirmCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "channelConfirmAccept"
            visible: !dialog.destructive
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: dialog.confirmText
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
        DangerButton {
            objectName: "channelConfirmDanger"
            visible: dialog.destructive
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: dialog.confirmText
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Marlune

// A destructive question of the server settings page: the title, the text,
// "Cancel" and the filled confirm button in the error colour.
// "Cancel" or a tap outside closes it; the confirm button closes it and
// reports `confirmed()`. Made for one question (`destroyOnClose: true`).
ThemedDialog {
    id: dialog
    objectName: "serverConfirmDialog"
    property string text
    property string confirmLabel
    signal confirmed()

    Text {
        objectName: "confirmText"
        width: dialog.availableWidth
        text: dialog.text
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "confirmCancel"
            kind: "text"
            text: "Cancel"
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        DangerButton {
            objectName: "confirmAction"
            text: dialog.confirmLabel
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    }
}

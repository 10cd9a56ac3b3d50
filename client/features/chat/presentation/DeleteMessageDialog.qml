import QtQuick
import QtQuick.Layouts
import Marlune

// "Delete Message": Delete answers yes; Cancel and every other way out, no.
ThemedDialog {
    id: dialog
    objectName: "deleteMessageDialog"
    signal confirmed()

    title: "Delete Message"
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    destroyOnClose: true

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 16
        Text {
            Layout.fillWidth: true
            text: "Are you sure you want to delete this message?"
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            ThemedButton {
                objectName: "deleteCancel"
                kind: "text"
                text: "Cancel"
                onClicked: dialog.close()
            }
            DangerButton {
                objectName: "deleteConfirm"
                text: "Delete"
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }
}

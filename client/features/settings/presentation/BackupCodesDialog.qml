import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Freshly regenerated backup codes, shown once; not closed by a tap outside.
GlassDialog {
    id: dialog
    objectName: "BackupCodesDialog"
    property var codes: []
    title: "Backup Recovery Codes"
    closePolicy: Popup.NoAutoClose
    ColumnLayout {
        width: dialog.availableWidth
        spacing: 14
        WarningBox {
            Layout.fillWidth: true
            text: "Save these codes somewhere safe.They cannot be shown again."
        }
        CodeListBox {
            objectName: "backupCodesBox"
            Layout.fillWidth: true
            codes: dialog.codes
        }
    }
    actions: [
        ThemedButton {
            objectName: "copyAllButton"
            kind: "text"
            text: "Copy all"
            onClicked: {
                TextClipboard.setText(dialog.codes.join("\n"))
                SnackBars.showInfo("Codes copied to clipboard")
            }
        },
        ThemedButton {
            objectName: "doneButton"
            text: "Done"
            onClicked: dialog.finish(undefined)
        }
    ]
}

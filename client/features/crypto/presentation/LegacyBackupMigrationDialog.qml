import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Asks once whether to delete an old passphrase key backup. A tap outside
// does not close it; every action is disabled while the deletion runs.
ThemedDialog {
    id: dialog
    objectName: "legacyBackupMigrationDialog"
    property string userId
    // The LegacyBackupMigrationService.
    property LegacyBackupMigrationService service: null
    property bool busy: false
    property string error
    title: "Old key backup found"
    closePolicy: Popup.NoAutoClose

    function dontAskAgain() {
        dialog.service.dontAskAgain(dialog.userId)
        if (dialog.opened)
            dialog.close()
    }

    function remove() {
        if (busy)
            return
        busy = true
        error = ""
        dialog.service.deleteFor(dialog.userId).then(() => {
            if (!dialog || !dialog.opened)
                return
            dialog.close()
            SnackBars.showInfo("Old key backup deleted")
        }, failure => {
            if (!dialog || !dialog.opened)
                return
            dialog.busy = false
            dialog.error = "Could not delete: " + failure
        })
    }

    contentItem: ColumnLayout {
        spacing: 10
        Text {
            objectName: "legacyBackupBody"
            Layout.fillWidth: true
            text: "Your account has an encrypted key backup from before this update. It's no longer used — your encryption keys are now unlocked by your account password."
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "legacyBackupHint"
            Layout.fillWidth: true
            text: "You can safely delete it. If you want a second password lock in addition to your account password, set up an Extra Password from Settings → Security afterwards."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "legacyBackupError"
            visible: dialog.error.length > 0
            Layout.fillWidth: true
            text: dialog.error
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 6
            layoutDirection: Qt.RightToLeft
            spacing: 8
            ThemedButton {
                objectName: "deleteButton"
                text: dialog.busy ? "" : "Delete"
                busy: dialog.busy
                enabled: !dialog.busy
                onClicked: dialog.remove()
            }
            ThemedButton {
                objectName: "dontAskButton"
                kind: "text"
                text: "Don't ask again"
                enabled: !dialog.busy
                onClicked: dialog.dontAskAgain()
            }
            ThemedButton {
                objectName: "notNowButton"
                kind: "text"
                text: "Not now"
                enabled: !dialog.busy
                onClicked: dialog.close()
            }
        }
    }
}

import QtQuick
import Marlune

// The "My Account" section of the user settings: the danger zone with the
// account deletion. `accountDeleted()` asks the opener to close the settings.
Item {
    id: panel
    objectName: "ProfileSettingsPanel"

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    signal accountDeleted()

    // The deletion itself: the password goes to the sign-in state; on success
    // the dialog closes and the settings with it.
    function deleteAccount(dialog: var, password: string): var {
        const answer = auth.deleteAccount(password)
        return new Promise((resolve, reject) => {
            answer.then(
                deleted => {
                    if (deleted === true && dialog.live) {
                        dialog.close()
                        panel.accountDeleted()
                    }
                    resolve(deleted)
                },
                reject)
        })
    }

    function openDeleteAccountDialog() {
        const dialog = deleteDialog.createObject(EncryptionViews.hostFor(panel),
                                                 {destroyOnClose: true})
        dialog.onConfirm = password => panel.deleteAccount(dialog, password)
        dialog.open()
        return dialog
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: zone.implicitHeight + 24 + 96
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        DangerZone {
            id: zone
            objectName: "accountDangerZone"
            width: Math.min(600, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            description: "Permanently delete your account and all associated data."
            actions: [
                DangerAction {
                    name: "deleteAccountButton"
                    iconName: "user-trash-symbolic"
                    label: "Delete Account"
                    onPressed: panel.openDeleteAccountDialog()
                }
            ]
        }
    }

    Component { id: deleteDialog; DeleteAccountDialog {} }
}

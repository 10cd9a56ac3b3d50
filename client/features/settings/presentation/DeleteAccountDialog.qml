import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The last step before the account is deleted: a warning and the password.
// `onConfirm(password)` is the opener's operation; it answers true (or a
// promise of true) when the account was deleted, and closes the dialog then.
ThemedDialog {
    id: dialog
    objectName: "DeleteAccountDialog"
    property var onConfirm: null
    property bool busy: false
    property string error
    property bool live: true

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: live = false
    Component.onDestruction: live = false

    function confirmDelete() {
        if (busy)
            return
        // A field of blanks sends nothing; any other password goes as typed.
        if (!SecurityForms.deletePasswordGiven(passwordField.text))
            return
        busy = true
        error = ""
        runConfirm(passwordField.text).then(
            deleted => {
                if (deleted === true || dialog === null || !dialog.live)
                    return
                dialog.busy = false
                dialog.error = ErrorTexts.forOperation("delete_account", "invalid password")
            },
            failure => {
                if (dialog === null || !dialog.live)
                    return
                dialog.busy = false
                dialog.error = ErrorTexts.toFriendly(String(failure))
            })
    }

    function runConfirm(password: string): var {
        return new Promise((resolve, reject) => {
            if (typeof onConfirm !== "function") {
                reject("No delete operation")
                return
            }
            try {
                Promise.resolve(onConfirm(password)).then(resolve, reject)
            } catch (failure) {
                reject(failure && failure.message !== undefined ? failure.message : failure)
            }
        })
    }

    header: RowLayout {
        spacing: 10
        ThemeIcon {
            Layout.leftMargin: 24
            Layout.topMargin: 24
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            name: "dialog-warning-symbolic"
            color: Theme.colors.error
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.rightMargin: 24
            text: "Delete Account"
            color: Theme.colors.onSurface
            font: Theme.text.headlineSmall.font
        }
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "This action cannot be undone."
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: "Your servers will be transferred to other members. Servers with no other members will be deleted."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        AuthTextField {
            id: passwordField
            objectName: "deletePasswordField"
            Layout.fillWidth: true
            label: "Confirm your password"
            iconName: "lock"
            secret: true
            eyeButton: false
            errorText: dialog.error
            onEdited: dialog.error = ""
            onAccepted: dialog.confirmDelete()
        }
    }

    footer: Flow {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        padding: 16
        DangerButton {
            objectName: "deleteButton"
            text: "Delete"
            working: dialog.busy
            enabled: !dialog.busy
            onClicked: dialog.confirmDelete()
        }
        ThemedButton {
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            enabled: !dialog.busy
            onClicked: dialog.close()
        }
    }
}

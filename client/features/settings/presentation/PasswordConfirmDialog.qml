import QtQuick
import Marlune

// The account password: `done` with the text exactly as typed (empty
// included), or nothing.
GlassDialog {
    id: dialog
    objectName: "PasswordConfirmDialog"
    function confirm() { finish(passwordField.text) }
    AuthTextField {
        width: dialog.availableWidth
        id: passwordField
        objectName: "confirmPasswordField"
        label: "Enter your password"
        secret: true
        onAccepted: dialog.confirm()
        Component.onCompleted: focusField()
    }
    actions: [
        ThemedButton {
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            onClicked: dialog.finish(undefined)
        },
        ThemedButton {
            objectName: "confirmButton"
            text: "Confirm"
            onClicked: dialog.confirm()
        }
    ]
}

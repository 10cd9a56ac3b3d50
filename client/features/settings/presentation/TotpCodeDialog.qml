import QtQuick
import Marlune

// The authenticator code for turning TOTP off: `done` with the trimmed code,
// or nothing. The code's length is not tested here.
GlassDialog {
    id: dialog
    objectName: "TotpCodeDialog"
    function confirm() { finish(codeField.text.trim()) }
    AuthTextField {
        width: dialog.availableWidth
        id: codeField
        objectName: "totpCodeField"
        label: "Authenticator code"
        maximumLength: 6
        inputMethodHints: Qt.ImhDigitsOnly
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

import QtQuick
import QtQuick.Layouts
import Marlune

// Changes the account password: `done(true)` on success, `done(false)` on
// Cancel. `panel` is the security panel whose two-factor status it reads.
GlassDialog {
    id: dialog
    objectName: "ChangePasswordDialog"
    property var panel: null
    readonly property AuthNotifier auth: panel ? panel.auth : null
    title: "Change Password"
    property bool busy: false
    property string error
    readonly property bool codeShown: panel !== null && panel.totpEnabled === true
    // Shown once the change answered that the account's extra password is
    // needed to keep the encryption key openable.
    property bool extraShown: false

    function submit() {
        // One request at a time, also for Enter in a field.
        if (busy)
            return
        const fieldsError = SecurityForms.changePasswordFieldsError(
            currentField.text, newField.text, confirmField.text)
        if (fieldsError !== "") {
            error = fieldsError
            return
        }
        if (dialog.panel.statusValue === null) {
            dialog.panel.invalidateStatus()
            error = SecurityForms.statusUnknownText
            return
        }
        const totp = dialog.panel.statusValue.totpEnabled === true
        const codeError = SecurityForms.changePasswordCodeError(totp, codeField.text)
        if (codeError !== "") {
            error = codeError
            return
        }
        busy = true
        error = ""
        // The code goes only while TOTP is enabled, the extra password only once
        // asked for; null means absent.
        dialog.auth.changePassword(currentField.text, newField.text,
                                   totp ? codeField.text.trim() : null,
                                   extraShown ? extraField.text : null).then(
            () => {
                if (dialog !== null && dialog.live)
                    dialog.finish(true)
            },
            failure => {
                if (dialog === null || !dialog.live)
                    return
                dialog.busy = false
                dialog.error = SecurityForms.changePasswordFailureText(failure)
                if (SecurityForms.changePasswordAsksExtraPassword(failure)) {
                    dialog.extraShown = true
                    extraField.focusField()
                }
            })
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        AuthTextField {
            id: currentField
            objectName: "currentPasswordField"
            Layout.fillWidth: true
            label: "Current password"
            secret: true
            onAccepted: dialog.submit()
            Component.onCompleted: focusField()
        }
        AuthTextField {
            id: newField
            objectName: "newPasswordField"
            Layout.fillWidth: true
            label: "New password"
            secret: true
            onAccepted: dialog.submit()
        }
        AuthTextField {
            id: confirmField
            objectName: "confirmNewPasswordField"
            Layout.fillWidth: true
            label: "Confirm new password"
            secret: true
            onAccepted: dialog.submit()
        }
        AuthTextField {
            id: codeField
            objectName: "authenticatorCodeField"
            Layout.fillWidth: true
            visible: dialog.codeShown
            label: "Authenticator Code"
            horizontalAlignment: TextInput.AlignHCenter
            maximumLength: 6
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: dialog.submit()
        }
        AuthTextField {
            id: extraField
            objectName: "changePasswordExtraField"
            Layout.fillWidth: true
            visible: dialog.extraShown
            label: "Extra Password"
            secret: true
            onAccepted: dialog.submit()
        }
        Text {
            objectName: "changePasswordError"
            Layout.fillWidth: true
            visible: dialog.error.length > 0
            text: dialog.error
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
    actions: [
        ThemedButton {
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            enabled: !dialog.busy
            onClicked: dialog.finish(false)
        },
        BlockButton {
            objectName: "changeButton"
            implicitHeight: 44
            spinnerSize: 16
            working: dialog.busy
            text: "Change"
            onClicked: dialog.submit()
        }
    ]
}

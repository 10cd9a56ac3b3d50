import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Sets the extra password over the key wrap: `done(true)` on success,
// `done(false)` on Cancel, nothing on a tap outside.
ThemedDialog {
    id: dialog
    objectName: "ExtraPasswordSetupDialog"
    property CryptoNotifier crypto: null
    title: "Set Extra Password"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property var answer
    property bool busy: false
    property string error
    property bool live: true
    signal done(var result)
    onClosed: {
        live = false
        done(answer)
    }
    Component.onDestruction: live = false

    function submit() {
        if (busy)
            return
        accountField.errorText = SecurityForms.extraAccountPasswordError(accountField.text)
        newField.errorText = SecurityForms.extraNewPasswordError(newField.text)
        confirmField.errorText = SecurityForms.extraConfirmError(confirmField.text,
                                                                 newField.text)
        if (accountField.errorText !== "" || newField.errorText !== ""
                || confirmField.errorText !== "")
            return
        busy = true
        error = ""
        dialog.crypto.setupExtraPassword(accountField.text, newField.text).then(
            () => {
                if (dialog === null || !dialog.live)
                    return
                dialog.answer = true
                dialog.close()
            },
            failure => {
                if (dialog === null || !dialog.live)
                    return
                dialog.busy = false
                dialog.error = failure
            })
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "You'll be asked for this password every time you sign in on a new device. Forgetting it locks your encrypted data until you remove the Extra Password from another signed-in device."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        AuthTextField {
            id: accountField
            objectName: "accountPasswordField"
            Layout.fillWidth: true
            label: "Account password"
            secret: true
            eyeButton: false
            onAccepted: dialog.submit()
        }
        AuthTextField {
            id: newField
            objectName: "newExtraPasswordField"
            Layout.fillWidth: true
            label: "New Extra Password"
            secret: true
            eyeButton: false
            onAccepted: dialog.submit()
        }
        AuthTextField {
            id: confirmField
            objectName: "confirmExtraPasswordField"
            Layout.fillWidth: true
            label: "Confirm Extra Password"
            secret: true
            eyeButton: false
            onAccepted: dialog.submit()
        }
        Text {
            objectName: "extraPasswordError"
            Layout.fillWidth: true
            visible: dialog.error.length > 0
            text: dialog.error
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            enabled: !dialog.busy
            onClicked: {
                dialog.answer = false
                dialog.close()
            }
        }
        BlockButton {
            objectName: "enableButton"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            implicitHeight: 44
            spinnerSize: 16
            working: dialog.busy
            text: "Enable"
            onClicked: dialog.submit()
        }
    }
}

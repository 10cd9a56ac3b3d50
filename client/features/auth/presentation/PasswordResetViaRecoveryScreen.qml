import QtQuick
import QtQuick.Layouts
import Marlune

// Route "/forgot-password": a new password with the e-mail address and the
// recovery phrase; signs the user in.
Rectangle {
    id: screen
    objectName: "PasswordResetViaRecoveryScreen"
    color: Theme.colors.surfaceContainerLowest

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    property bool busy: false
    property string error
    property bool shown: true

    Component.onDestruction: shown = false

    function validate(): bool {
        emailField.errorText = AuthForms.resetEmailError(emailField.text)
        phraseField.errorText = AuthForms.recoveryPhraseError(phraseField.text)
        passwordField.errorText = AuthForms.newPasswordError(passwordField.text)
        confirmField.errorText = AuthForms.confirmNewPasswordError(confirmField.text,
                                                                   passwordField.text)
        return emailField.errorText === "" && phraseField.errorText === ""
            && passwordField.errorText === "" && confirmField.errorText === ""
    }

    function submit() {
        if (busy || !validate())
            return
        busy = true
        error = ""
        const finish = reset => {
            if (!screen.shown)
                return
            screen.busy = false
            if (reset === true) {
                SnackBars.showSuccess("Password reset successfully")
                Navigation.go("/")
                return
            }
            const state = screen.auth ? screen.auth.state : null
            screen.error = state && state.error ? String(state.error)
                : "Couldn't reset the password. Check your phrase and try again."
        }
        auth.resetPasswordViaRecovery(AuthForms.resetEmail(emailField.text), passwordField.text,
                                      phraseField.text.trim()).then(finish, () => finish(false))
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Reset Password"
    }

    Flickable {
        id: scroller
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form
            width: Math.min(480, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - implicitHeight) / 2
            spacing: 16
            enabled: !screen.busy

            ThemeIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                name: "dialog-password-symbolic"
                color: Theme.colors.primary
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Reset with recovery phrase"
                color: Theme.colors.onSurface
                font: Theme.text.headlineSmall.font
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Enter the 12-word phrase you saved when you set this up. We never send the phrase to the server — it stays on this device."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                lineHeight: 1.3
                wrapMode: Text.Wrap
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: warningRow.implicitHeight + 20
                radius: 10
                color: Theme.alpha(Theme.colors.error, 10)
                RowLayout {
                    id: warningRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    ThemeIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: "dialog-warning-symbolic"
                        color: Theme.colors.error
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Resetting via recovery phrase issues new encryption keys. Old encrypted DMs will become unreadable."
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }

            AuthTextField {
                id: emailField
                objectName: "resetEmailField"
                Layout.fillWidth: true
                label: "Email"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onAccepted: phraseField.focusField()
            }
            AuthTextArea {
                id: phraseField
                objectName: "resetPhraseField"
                Layout.fillWidth: true
                label: "Recovery phrase (12 words)"
                onAccepted: passwordField.focusField()
            }
            AuthTextField {
                id: passwordField
                objectName: "newPasswordField"
                Layout.fillWidth: true
                label: "New password"
                secret: true
                eyeButton: false
                onAccepted: confirmField.focusField()
            }
            AuthTextField {
                id: confirmField
                objectName: "confirmNewPasswordField"
                Layout.fillWidth: true
                label: "Confirm new password"
                secret: true
                eyeButton: false
                onAccepted: screen.submit()
            }

            Text {
                objectName: "resetError"
                Layout.fillWidth: true
                visible: screen.error.length > 0
                horizontalAlignment: Text.AlignHCenter
                text: screen.error
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            BlockButton {
                objectName: "resetButton"
                Layout.fillWidth: true
                text: "Reset Password"
                working: screen.busy
                onClicked: screen.submit()
            }
            ThemedButton {
                objectName: "backToLoginButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "text"
                text: "Back to login"
                enabled: !screen.busy
                onClicked: Navigation.go("/login")
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Route "/login": sign in, create an account, answer the two-factor step and
// ask for a password reset. The router decides where a successful sign-in goes.
Item {
    id: screen
    objectName: "LoginScreen"

    DiagonalBackdrop { anchors.fill: parent }

    AuthStateRef { id: authRef }
    RegisterModeRef { id: modeRef }

    readonly property AuthNotifier auth: authRef.notifier
    readonly property var authState: auth ? auth.state : null
    readonly property bool loading: authState ? authState.isLoading === true : false
    readonly property string error: authState && authState.error ? String(authState.error) : ""
    readonly property bool twoFactor: authState ? authState.requiresTwoFactor === true : false
    readonly property var allowedMethods: authState && authState.allowedMethods
        ? authState.allowedMethods : []
    // The mode lives in the container so the page reopens in the mode last used.
    property bool localRegisterMode: false
    readonly property RegisterModeNotifier modeNotifier: modeRef.notifier
    readonly property bool registerMode: modeNotifier ? modeNotifier.state === true
        : localRegisterMode

    property bool passwordHidden: true
    property bool confirmationHidden: true
    property bool backupMode: false
    property bool trustDevice: false
    property bool shown: true
    // Read by answers through a captured reference: it outlives the page's
    // context, which a sign-in may end before its answer arrives.
    readonly property var liveness: ({ shown: true })

    Component.onDestruction: {
        shown = false
        liveness.shown = false
    }

    function alive(): bool { return screen !== null && screen.shown }

    // The form's fields validated as a whole; true when every rule passes.
    function validateLoginForm(): bool {
        usernameField.errorText = registerMode ? AuthForms.usernameError(usernameField.text) : ""
        emailField.errorText = AuthForms.emailError(emailField.text)
        passwordField.errorText = AuthForms.passwordError(passwordField.text, registerMode)
        confirmField.errorText = registerMode
            ? AuthForms.confirmPasswordError(confirmField.text, passwordField.text) : ""
        return usernameField.errorText === "" && emailField.errorText === ""
            && passwordField.errorText === "" && confirmField.errorText === ""
    }

    // Signed in: the redirect rule for a signed-in user on "/login" picks the
    // next page (key recovery, the onboarding or home).
    function afterSignIn(signedIn: var) {
        if (signedIn === true && alive())
            Navigation.go("/login")
    }

    function handleSubmit(): var {
        if (loading || !validateLoginForm())
            return null
        const answer = registerMode
            ? auth.registerAccount(usernameField.text.trim(), emailField.text.trim(),
                                   passwordField.text)
            : auth.login(emailField.text.trim(), passwordField.text)
        return settleSignIn(answer)
    }

    // The sign-in's answer as a promise; a success leads on while the page exists.
    function settleSignIn(answer: Answer): var {
        const live = liveness
        const page = screen
        return new Promise((resolve, reject) => {
            answer.then(value => {
                if (live.shown)
                    page.afterSignIn(value)
                resolve(value)
            }, reject)
        })
    }

    function handleTwoFactorSubmit(): var {
        if (loading)
            return null
        if (backupMode) {
            backupField.errorText = AuthForms.backupCodeError(backupField.text)
            if (backupField.errorText !== "")
                return null
        } else {
            codeField.errorText = AuthForms.authenticatorCodeError(codeField.text)
            if (codeField.errorText !== "")
                return null
        }
        // Absent values are passed as empty texts; the backup code goes without the trust flag.
        const totp = backupMode ? "" : codeField.text.trim()
        const backup = backupMode ? backupField.text.trim() : ""
        const trust = backupMode ? false : trustDevice
        return settleSignIn(auth.verifyTwoFactor(totp, backup, trust))
    }

    function resetLoginForm() {
        for (const field of [usernameField, emailField, passwordField, confirmField]) {
            field.text = ""
            field.errorText = ""
        }
    }

    function toggleMode() {
        if (modeNotifier)
            modeNotifier.toggle()
        else
            localRegisterMode = !localRegisterMode
        resetLoginForm()
        if (auth)
            auth.clearError()
    }

    function emptyCodeFields() {
        codeField.text = ""
        backupField.text = ""
        codeField.errorText = ""
        backupField.errorText = ""
    }

    function cancelTwoFactor() {
        if (auth)
            auth.cancelExtraPasswordPrompt()
        emptyCodeFields()
        backupMode = false
        trustDevice = false
    }

    function showForgotPasswordDialog() {
        resetEmail.text = ""
        resetEmail.errorText = ""
        forgotDialog.open()
    }

    // The logo: the product's initial on the primary-to-tertiary gradient.
    component Logo: Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: 80
        height: 80
        radius: 28
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.colors.primary }
            GradientStop { position: 1; color: Theme.colors.tertiary }
        }
        Text {
            anchors.centerIn: parent
            text: "M"
            color: Theme.colors.onPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 40
            font.weight: Font.Bold
        }
    }

    component Heading: ColumnLayout {
        property alias title: titleText.text
        property alias subtitle: subtitleText.text
        property string titleName
        Layout.fillWidth: true
        spacing: 6
        Text {
            id: titleText
            objectName: parent.titleName
            Layout.alignment: Qt.AlignHCenter
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
        }
        Text {
            id: subtitleText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
    }

    component ErrorBox: Rectangle {
        id: box
        property string message
        Layout.fillWidth: true
        visible: message.length > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message
        implicitHeight: errorRow.implicitHeight + 24
        radius: 12
        color: Theme.alpha(Theme.colors.error, 12)
        border.width: 1
        border.color: Theme.alpha(Theme.colors.error, 40)
        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            ThemeIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: "error-outline"
                color: Theme.colors.error
            }
            Text {
                objectName: "errorBoxText"
                Layout.fillWidth: true
                text: box.message
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }

    // A field that only exists in create-account mode, growing and shrinking over 300 ms.
    component CreateOnly: Item {
        id: slot
        property bool open: false
        default property alias content: holder.data
        Layout.fillWidth: true
        clip: true
        implicitHeight: open ? holder.implicitHeight : 0
        visible: open || implicitHeight > 0
        Behavior on implicitHeight {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 300; easing.type: Easing.InOutCubic }
        }
        Column {
            id: holder
            width: slot.width
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: content
            width: Math.min(400, scroller.width - 48)
            implicitHeight: Math.max(loginForm.opacity > 0 ? loginForm.implicitHeight : 0,
                                     twoFactorForm.opacity > 0 ? twoFactorForm.implicitHeight : 0)
            height: implicitHeight
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - height) / 2 + slide
            opacity: 0
            property real slide: height / 10

            Component.onCompleted: entrance.start()
            ParallelAnimation {
                id: entrance
                NumberAnimation {
                    target: content; property: "opacity"; from: 0; to: 1
                    duration: Theme.reduceMotion ? 0 : 600; easing.type: Easing.OutCubic
                }
                NumberAnimation {
                    target: content; property: "slide"; from: content.height / 10; to: 0
                    duration: Theme.reduceMotion ? 0 : 600; easing.type: Easing.OutCubic
                }
            }

            // Sign-in and create-account form (content key "login").
            ColumnLayout {
                id: loginForm
                objectName: "login"
                width: parent.width
                spacing: 16
                opacity: screen.twoFactor ? 0 : 1
                visible: opacity > 0
                enabled: !screen.twoFactor
                Behavior on opacity {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 300 }
                }

                Logo {}
                Heading {
                    titleName: "loginTitle"
                    title: screen.registerMode ? "Create Account" : "Welcome Back"
                    subtitle: screen.registerMode ? "Sign up to start communicating"
                        : "Sign in to continue"
                }

                CreateOnly {
                    open: screen.registerMode
                    AuthTextField {
                        id: usernameField
                        objectName: "usernameField"
                        width: parent.width
                        label: "Username"
                        iconName: "avatar-default-symbolic"
                    }
                }
                AuthTextField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    label: "Email"
                    iconName: "mail-unread-symbolic"
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    onAccepted: passwordField.focusField()
                }
                AuthTextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: "Password"
                    iconName: "lock"
                    secret: true
                    hidden: screen.passwordHidden
                    onHiddenChanged: screen.passwordHidden = hidden
                    onAccepted: {
                        if (screen.registerMode)
                            confirmField.focusField()
                        else
                            submitButton.clicked()
                    }
                }
                ThemedButton {
                    objectName: "forgotPasswordLink"
                    Layout.alignment: Qt.AlignRight
                    visible: !screen.registerMode
                    kind: "text"
                    text: "Forgot password?"
                    onClicked: screen.showForgotPasswordDialog()
                }
                CreateOnly {
                    open: screen.registerMode
                    AuthTextField {
                        id: confirmField
                        objectName: "confirmField"
                        width: parent.width
                        label: "Confirm Password"
                        iconName: "lock"
                        secret: true
                        hidden: screen.confirmationHidden
                        onHiddenChanged: screen.confirmationHidden = hidden
                        onAccepted: submitButton.clicked()
                    }
                }

                ErrorBox {
                    objectName: "loginErrorBox"
                    message: screen.error.length > 0
                        ? ErrorTexts.forOperation(AuthForms.signInOperation(screen.registerMode,
                                                                            false), screen.error)
                        : ""
                }

                SubmitButton {
                    id: submitButton
                    objectName: "submitButton"
                    Layout.fillWidth: true
                    text: screen.registerMode ? "Create Account" : "Sign In"
                    asyncAction: screen.loading ? null : screen.handleSubmit
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 0
                    Text {
                        text: screen.registerMode ? "Already have an account?"
                            : "Don't have an account?"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                    ThemedButton {
                        objectName: "toggleModeButton"
                        kind: "text"
                        text: screen.registerMode ? "Sign In" : "Sign Up"
                        onClicked: screen.toggleMode()
                    }
                }
            }

            // Two-factor form (content key "two_factor").
            ColumnLayout {
                id: twoFactorForm
                objectName: "two_factor"
                width: parent.width
                spacing: 16
                opacity: screen.twoFactor ? 1 : 0
                visible: opacity > 0
                enabled: screen.twoFactor
                Behavior on opacity {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 300 }
                }

                Logo {}
                Heading {
                    titleName: "twoFactorTitle"
                    title: "Two-Factor Authentication"
                    subtitle: screen.backupMode ? "Enter a backup recovery code"
                        : "Enter the 6-digit code from your authenticator app"
                }

                AuthTextField {
                    id: codeField
                    objectName: "codeField"
                    Layout.fillWidth: true
                    visible: !screen.backupMode
                    label: "Authentication Code"
                    iconName: "security-high-symbolic"
                    inputMethodHints: Qt.ImhDigitsOnly
                    onAccepted: verifyButton.clicked()
                }
                AuthTextField {
                    id: backupField
                    objectName: "backupField"
                    Layout.fillWidth: true
                    visible: screen.backupMode
                    label: "Backup Code"
                    iconName: "dialog-password-symbolic"
                    onAccepted: verifyButton.clicked()
                }

                RowLayout {
                    Layout.fillWidth: true
                    visible: !screen.backupMode
                    spacing: 8
                    ThemedCheckBox {
                        id: trustBox
                        objectName: "trustDeviceBox"
                        checked: screen.trustDevice
                        onToggled: screen.trustDevice = checked
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: "Trust this device for 30 days"
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Skip the code on this device until you sign out or revoke it"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ErrorBox {
                    objectName: "twoFactorErrorBox"
                    message: screen.error.length > 0
                        ? ErrorTexts.forOperation(AuthForms.signInOperation(false, true),
                                                  screen.error)
                        : ""
                }

                SubmitButton {
                    id: verifyButton
                    objectName: "verifyButton"
                    Layout.fillWidth: true
                    text: "Verify"
                    asyncAction: screen.loading ? null : screen.handleTwoFactorSubmit
                }

                ThemedButton {
                    objectName: "backupModeButton"
                    Layout.alignment: Qt.AlignHCenter
                    visible: AuthForms.offersBackupCode(screen.allowedMethods)
                    kind: "text"
                    text: screen.backupMode ? "Use authenticator app" : "Use a backup code"
                    onClicked: {
                        screen.backupMode = !screen.backupMode
                        screen.emptyCodeFields()
                    }
                }
                ThemedButton {
                    objectName: "backToSignInButton"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "text"
                    text: "Back to sign in"
                    onClicked: screen.cancelTwoFactor()
                }
            }
        }
    }

    ThemedDialog {
        id: forgotDialog
        objectName: "forgotPasswordDialog"
        property var host: screen
        title: "Reset Password"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: resetEmail.focusField()

        function sendLink() {
            resetEmail.errorText = AuthForms.emailError(resetEmail.text)
            if (resetEmail.errorText !== "")
                return
            const email = resetEmail.text.trim()
            forgotDialog.close()
            const done = () => {
                if (forgotDialog.host.alive())
                    SnackBars.showInfo(
                        "If an account exists with this email, you'll receive a password reset link.")
            }
            screen.auth.requestPasswordReset(email).then(done, done)
        }

        ColumnLayout {
            width: forgotDialog.availableWidth
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: "Enter your email address and we'll send you a link to reset your password."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            AuthTextField {
                id: resetEmail
                objectName: "resetEmailField"
                Layout.fillWidth: true
                label: "Email"
                iconName: "mail-unread-symbolic"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onAccepted: forgotDialog.sendLink()
            }
        }

        footer: Flow {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            padding: 16
            ThemedButton {
                objectName: "sendLinkButton"
                text: "Send Link"
                onClicked: forgotDialog.sendLink()
            }
            ThemedButton {
                objectName: "cancelResetButton"
                kind: "text"
                text: "Cancel"
                onClicked: forgotDialog.close()
            }
            ThemedButton {
                objectName: "recoveryPhraseButton"
                kind: "text"
                text: "I have a recovery phrase"
                onClicked: {
                    forgotDialog.close()
                    Navigation.go("/forgot-password")
                }
            }
        }
    }
}

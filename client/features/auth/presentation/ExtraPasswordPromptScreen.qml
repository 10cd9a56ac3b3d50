import QtQuick
import QtQuick.Layouts
import Marlune

// Route "/extra-password": the extra password that completes a waiting
// sign-in. A back request runs Cancel.
Item {
    id: screen
    objectName: "ExtraPasswordPromptScreen"

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    property bool busy: false
    property string error
    property bool shown: true

    Component.onDestruction: shown = false
    focus: true
    Keys.onBackPressed: event => { event.accepted = true; cancel() }
    Keys.onEscapePressed: event => { event.accepted = true; cancel() }

    function submit() {
        if (busy)
            return
        const password = passwordField.text  // as typed
        if (password.length === 0) {
            error = "Please enter your Extra Password"
            return
        }
        busy = true
        error = ""
        const finish = signedIn => {
            if (!screen.shown)
                return
            if (signedIn === true) {
                Navigation.go("/")
                return
            }
            screen.busy = false
            const state = screen.auth ? screen.auth.state : null
            screen.error = state && state.error ? String(state.error) : "Unlock failed"
        }
        auth.completeExtraPasswordUnlock(password).then(finish, () => finish(false))
    }

    function cancel() {
        if (auth)
            auth.cancelExtraPasswordPrompt()
        Navigation.go("/login")
    }

    CenteredPage {
        anchors.fill: parent
        iconName: "lock"
        title: "Extra Password"
        body: "You enabled an Extra Password on your account. Enter it to unlock your encryption keys."

        AuthTextField {
            id: passwordField
            objectName: "extraPasswordField"
            Layout.fillWidth: true
            label: "Extra Password"
            secret: true
            eyeButton: false
            enabled: !screen.busy
            errorText: screen.error
            onAccepted: screen.submit()
            Component.onCompleted: focusField()
        }
        BlockButton {
            objectName: "unlockButton"
            Layout.fillWidth: true
            text: "Unlock"
            working: screen.busy
            onClicked: screen.submit()
        }
        ThemedButton {
            objectName: "cancelButton"
            Layout.alignment: Qt.AlignHCenter
            kind: "text"
            text: "Cancel"
            enabled: !screen.busy
            onClicked: screen.cancel()
        }
    }
}

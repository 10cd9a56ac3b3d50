import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Route "/recover-keys". The recovery variant restores the key from the
// server's passphrase backup; the unlock variant sends the user back to sign
// in, where the password opens the key. Both offer starting with new keys.
// `recovered` after a restore attempt that did not fail; `skipConfirmed` after
// the user confirmed starting fresh: the route starts the new keys through the
// key state. The page stays busy until the key state moves on, so the new keys
// are never started twice; a refusal or failure of the key state shows here.
Item {
    id: screen
    objectName: "KeyRecoveryScreen"

    signal recovered()
    signal skipConfirmed()

    CryptoStateRef { id: cryptoRef }
    AuthStateRef { id: authRef }

    readonly property CryptoNotifier crypto: cryptoRef.notifier
    readonly property var cryptoState: crypto ? crypto.state : null
    readonly property bool unlockVariant: cryptoState !== null
        && cryptoState.requiresKeyUnlock === true && cryptoState.requiresKeyRecovery !== true
    property bool busy: false
    property string error
    property bool shown: true
    // Starting fresh was confirmed and the key state has not changed since.
    property bool startingFresh: false
    // What the key state last reported (a refused or failed start with new keys among others).
    readonly property string keyStateError: cryptoState !== null && cryptoState.error ? cryptoState.error : ""

    Component.onDestruction: shown = false
    onCryptoStateChanged: {
        if (startingFresh) {
            startingFresh = false
            busy = false
        }
    }

    function recover() {
        if (busy)
            return
        const passphrase = passphraseField.text.trim()
        if (passphrase.length === 0) {
            error = "Please enter your passphrase"
            return
        }
        busy = true
        error = ""
        crypto.restoreFromPassphrase(passphrase).then(
            () => { if (screen.shown) screen.recovered() },  // busy stays on: the page goes
            failure => {
                if (!screen.shown)
                    return
                screen.busy = false
                screen.error = AuthForms.restoreFailureText(failure)
            })
    }

    function skip() {
        skipDialog.open()
    }

    function startFresh() {
        busy = true
        startingFresh = true
        error = ""
        skipConfirmed()
    }

    function signInAgain() {
        busy = true  // stays on: the router replaces the page with sign-in
        authRef.notifier.signOutForKeyUnlock()
    }

    CenteredPage {
        objectName: "recoveryVariant"
        anchors.fill: parent
        visible: !screen.unlockVariant
        iconName: "channel-secure-symbolic"
        title: "Recover Your Encryption Keys"
        body: "A key backup was found on the server. Enter your passphrase to restore your encryption keys and access your DM history."

        AuthTextField {
            id: passphraseField
            objectName: "passphraseField"
            Layout.fillWidth: true
            label: "Passphrase"
            secret: true
            eyeButton: false
            enabled: !screen.busy
            errorText: screen.error
            onAccepted: screen.recover()
            Component.onCompleted: if (!screen.unlockVariant) focusField()
        }
        BlockButton {
            objectName: "recoverButton"
            Layout.fillWidth: true
            text: "Recover Keys"
            working: screen.busy
            onClicked: screen.recover()
        }
        ThemedButton {
            objectName: "skipButton"
            Layout.alignment: Qt.AlignHCenter
            kind: "text"
            text: "Skip (generate new keys)"
            enabled: !screen.busy
            onClicked: screen.skip()
        }
        KeyStateError {
            text: screen.keyStateError
            visible: text.length > 0 && !screen.busy
        }
    }

    CenteredPage {
        objectName: "unlockVariant"
        anchors.fill: parent
        visible: screen.unlockVariant
        iconName: "changes-allow-symbolic"
        title: "Unlock Your Encryption"
        body: "Your encryption keys are stored safely on the server but couldn't be unlocked on this device. Sign in again with your password to restore them — your message history stays intact."

        BlockButton {
            objectName: "signInAgainButton"
            Layout.fillWidth: true
            text: "Sign In Again"
            enabled: !screen.busy
            onClicked: screen.signInAgain()
        }
        ThemedButton {
            objectName: "resetEncryptionButton"
            Layout.alignment: Qt.AlignHCenter
            kind: "text"
            text: "Reset encryption (start fresh)"
            enabled: !screen.busy
            onClicked: screen.skip()
        }
        KeyStateError {
            text: screen.keyStateError
            visible: text.length > 0 && !screen.busy
        }
    }

    component KeyStateError: Text {
        objectName: "keyStateError"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        color: Theme.colors.error
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    ThemedDialog {
        id: skipDialog
        objectName: "skipRecoveryDialog"
        property var host: screen
        title: "Skip Key Recovery?"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        contentItem: ColumnLayout {
            Text {
                objectName: "skipWarning"
                Layout.fillWidth: true
                text: "If you skip recovery, new encryption keys will be generated. All your existing DM message history will become permanently unreadable.\n\nThis cannot be undone."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
        footer: Flow {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            padding: 16
            DangerButton {
                objectName: "confirmSkipButton"
                text: "Skip & Generate New Keys"
                onClicked: {
                    skipDialog.close()
                    skipDialog.host.startFresh()
                }
            }
            ThemedButton {
                objectName: "goBackButton"
                kind: "text"
                text: "Go Back"
                onClicked: skipDialog.close()
            }
        }
    }
}

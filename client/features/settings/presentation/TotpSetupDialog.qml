import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Enrols an authenticator app: asks the server for a secret when opened,
// shows it as a QR code and as text, checks one code and then shows the
// backup codes. Not closed by a tap outside; `done(true)` after "Done",
// `done(false)` after "Cancel".
GlassDialog {
    id: dialog
    objectName: "TotpSetupDialog"
    width: 400
    closePolicy: Popup.NoAutoClose
    title: step === 2 ? "Save Your Backup Codes" : "Set Up Authenticator"

    AuthStateRef { id: authRef }

    property var setup: null
    property var backupCodes: []
    property bool loading: true
    property bool verifying: false
    property string error
    // 0 while loading and after a failed set-up, 1 with the QR code, 2 after verification.
    property int step: 0

    Component.onCompleted: startSetup()

    function startSetup() {
        const apply = result => {
            if (dialog === null || !dialog.live)
                return
            dialog.loading = false
            if (result && result.uri !== undefined) {
                dialog.setup = result
                dialog.backupCodes = result.backupCodes ?? []
                dialog.step = 1
            } else {
                dialog.step = 0
                dialog.error = "Failed to set up TOTP"
            }
        }
        authRef.notifier.setupTotp().then(apply, () => apply(null))
    }

    function verify() {
        // One check at a time, also for Enter in the field.
        if (verifying)
            return
        const code = codeField.text.trim()
        const invalid = SecurityForms.totpVerifyError(code)
        if (invalid !== "") {
            error = invalid
            return
        }
        verifying = true
        error = ""
        const finish = accepted => {
            if (dialog === null || !dialog.live)
                return
            dialog.verifying = false
            if (accepted === true)
                dialog.step = 2
            else
                dialog.error = "Invalid code. Please try again."
        }
        authRef.notifier.confirmTotp(code).then(finish, () => finish(false))
    }

    function copySecret() {
        TextClipboard.setText(setup.secret)
        SnackBars.showInfo("Secret copied to clipboard")
    }

    function copyCodes() {
        if (backupCodes.length === 0)
            return
        TextClipboard.setText(backupCodes.join("\n"))
        SnackBars.showInfo("Codes copied to clipboard")
    }

    Flickable {
        width: dialog.availableWidth
        implicitHeight: Math.min(body.implicitHeight, 520)
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 14

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 200
                visible: dialog.loading
                CircularProgress {
                    anchors.centerIn: parent
                    color: Theme.colors.primary
                }
            }

            // The QR step.
            ColumnLayout {
                objectName: "qrStep"
                Layout.fillWidth: true
                visible: !dialog.loading && dialog.step !== 2
                spacing: 14
                Text {
                    Layout.fillWidth: true
                    text: "Scan the QR code with your authenticator app (Google Authenticator, Authy, etc.)"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    visible: dialog.setup !== null
                    width: 200 + 24
                    height: 200 + 24
                    radius: 10
                    color: "white"
                    QrCodeView {
                        objectName: "qrCode"
                        anchors.centerIn: parent
                        width: 200
                        height: 200
                        text: dialog.setup ? dialog.setup.uri : ""
                    }
                }
                Text {
                    visible: dialog.setup !== null
                    text: "Or enter this code manually:"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                Rectangle {
                    Layout.fillWidth: true
                    visible: dialog.setup !== null
                    implicitHeight: secretRow.implicitHeight + 16
                    radius: 10
                    color: Theme.colors.surfaceContainerHighest
                    RowLayout {
                        id: secretRow
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        spacing: 4
                        TextEdit {
                            objectName: "secretText"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            text: dialog.setup ? dialog.setup.secret : ""
                            color: Theme.colors.onSurface
                            selectionColor: Theme.alpha(Theme.colors.primary, 40)
                            font.family: "monospace"
                            font.pixelSize: 13
                            font.weight: 500
                        }
                        RoundButton {
                            objectName: "copySecretButton"
                            flat: true
                            radius: 16
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            ToolTip.visible: hovered
                            ToolTip.text: "Copy secret"
                            onClicked: dialog.copySecret()
                            contentItem: ThemeIcon {
                                implicitWidth: 18
                                implicitHeight: 18
                                name: "edit-copy-symbolic"
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                    }
                }
                AuthTextField {
                    id: codeField
                    objectName: "verificationCodeField"
                    Layout.fillWidth: true
                    label: "Verification Code"
                    horizontalAlignment: TextInput.AlignHCenter
                    monospace: true
                    fontSize: 24
                    letterSpacing: 8
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly
                    errorText: dialog.error
                    onAccepted: dialog.verify()
                    Component.onCompleted: focusField()
                }
            }

            // The backup-codes step.
            ColumnLayout {
                objectName: "backupCodesStep"
                Layout.fillWidth: true
                visible: dialog.step === 2
                spacing: 14
                WarningBox {
                    Layout.fillWidth: true
                    text: "Save these codes somewhere safe. They cannot be shown again. Each code can only be used once."
                }
                CodeListBox {
                    objectName: "backupCodesBox"
                    Layout.fillWidth: true
                    codes: dialog.backupCodes
                }
                RowLayout {
                    spacing: 8
                    ThemeIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: "emblem-ok-symbolic"
                        color: Theme.colors.primary
                    }
                    Text {
                        text: "TOTP has been enabled successfully!"
                        color: Theme.colors.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 500
                    }
                }
            }
        }
    }

    actions: [
        ThemedButton {
            objectName: "copyAllButton"
            visible: dialog.step === 2
            kind: "text"
            text: "Copy All"
            onClicked: dialog.copyCodes()
        },
        ThemedButton {
            objectName: "doneButton"
            visible: dialog.step === 2
            text: "Done"
            onClicked: dialog.finish(true)
        },
        ThemedButton {
            objectName: "cancelButton"
            visible: dialog.step !== 2
            kind: "text"
            text: "Cancel"
            onClicked: dialog.finish(false)
        },
        BlockButton {
            objectName: "verifyButton"
            visible: dialog.step === 1
            implicitHeight: 44
            spinnerSize: 16
            working: dialog.verifying
            text: "Verify"
            onClicked: dialog.verify()
        }
    ]
}

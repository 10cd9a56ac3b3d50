import QtQuick
import Marlune

// The security section of the user settings: the authenticator app, backup
// codes, recovery phrase, extra password, password and trusted devices. What
// it shows about two-factor sign-in comes from the "twoFactorStatus"
// provider, reloaded after every change made here.
Item {
    id: panel
    objectName: "SecuritySettingsPanel"

    AuthStateRef { id: authRef }
    CryptoStateRef { id: cryptoRef }
    TwoFactorStatusRef { id: statusRef }

    readonly property AuthNotifier auth: authRef.notifier
    readonly property AsyncValueNotifier status: statusRef.notifier
    readonly property bool statusLoading: status !== null && status.loading === true
        && status.hasValue !== true
    readonly property bool statusFailed: status !== null && status.hasError === true
        && status.hasValue !== true
    // The fetched status, or null when not known (still loading, failed or fetched as none).
    readonly property var statusValue: status !== null && status.hasValue === true
        && status.loading !== true && status.value ? status.value : null
    readonly property bool totpEnabled: statusValue !== null && statusValue.totpEnabled === true
    readonly property int backupCodesRemaining: statusValue !== null
        ? statusValue.backupCodesRemaining : 0
    property bool shown: true

    Component.onDestruction: shown = false

    function invalidateStatus() { ProviderReload.invalidate("twoFactorStatus") }

    // Dialogs go under the window's content item and destroy themselves once closed.
    function open(component: Component, properties: var, onDone: var) {
        const dialog = component.createObject(EncryptionViews.hostFor(panel),
                                              Object.assign({destroyOnClose: true}, properties ?? {}))
        dialog.done.connect(result => onDone(result))
        dialog.open()
        return dialog
    }

    function setupTotp() {
        open(totpSetup, {}, result => { if (result === true) invalidateStatus() })
    }

    function disableTotp() {
        open(totpCodeDialog, {title: "Disable TOTP"}, code => {
            if (code !== undefined && code !== null)
                panel.disableTotpWith(code)
        })
    }

    function disableTotpWith(code: string) {
        const finish = disabled => {
            if (!panel.shown)
                return
            if (disabled === true) {
                panel.invalidateStatus()
                SnackBars.showInfo("TOTP disabled")
            } else {
                SnackBars.showError("Failed to disable TOTP")
            }
        }
        auth.disableTotp(code).then(finish, () => finish(false))
    }

    function showPasswordDialog(onDone: var) {
        open(passwordConfirmDialog, {title: "Regenerate Backup Codes"}, onDone)
    }

    function regenerateBackupCodes() {
        showPasswordDialog(password => {
            if (password !== undefined && password !== null)
                panel.regenerateBackupCodesWith(password)
        })
    }

    function regenerateBackupCodesWith(password: string) {
        const finish = codes => {
            if (!panel.shown)
                return
            if (!codes || codes.length === undefined) {
                SnackBars.showError("Failed to regenerate backup codes")
                return
            }
            panel.invalidateStatus()
            panel.showBackupCodesDialog(codes)
        }
        auth.regenerateBackupCodes(password).then(finish, () => finish(null))
    }

    function showBackupCodesDialog(codes: var) {
        open(backupCodesDialog, {codes: Array.from(codes)}, () => {})
    }

    function openRecoveryPhraseSetup() {
        const host = fullPage.createObject(EncryptionViews.hostFor(panel),
                                           {page: recoveryPage, destroyOnClose: true}) as FullPageHost
        host.done.connect(saved => {
            if (saved === true && panel.shown)
                SnackBars.showSuccess("Recovery phrase saved")
        })
        host.open()
    }

    function openExtraPasswordDialog() {
        open(extraPasswordDialog, {crypto: cryptoRef.notifier}, enabled => {
            if (enabled === true && panel.shown)
                SnackBars.showSuccess("Extra Password enabled")
        })
    }

    function showChangePasswordDialog() {
        open(changePasswordDialog, {panel: panel}, changed => {
            if (changed === true && panel.shown)
                SnackBars.showSuccess("Password changed successfully")
        })
    }

    function openTrustedDevices() {
        const host = fullPage.createObject(EncryptionViews.hostFor(panel),
                                           {page: trustedDevicesPage, destroyOnClose: true}) as FullPageHost
        host.open()
    }

    CircularProgress {
        objectName: "securityLoading"
        anchors.centerIn: parent
        visible: panel.statusLoading
        color: Theme.colors.primary
    }

    Text {
        objectName: "securityLoadFailed"
        anchors.centerIn: parent
        visible: panel.statusFailed
        text: "Failed to load security settings"
        color: Theme.colors.error
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: !panel.statusLoading && !panel.statusFailed
        contentWidth: width
        contentHeight: card.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        SettingsCard {
            id: card
            objectName: "securityCard"
            width: Math.min(600, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            iconName: "security-high-symbolic"
            title: "Security"

            SettingsToggleRow {
                objectName: "totpRow"
                iconName: "phone-symbolic"
                title: "Authenticator App (TOTP)"
                description: panel.totpEnabled ? "Enabled" : "Not set up"
                value: panel.totpEnabled
                onToggled: wanted => wanted ? panel.setupTotp() : panel.disableTotp()
            }
            SettingsRow {
                objectName: "backupCodesRow"
                visible: panel.totpEnabled
                tappable: false
                chevron: false
                iconName: "dialog-password-symbolic"
                iconColor: SecurityForms.backupCodesLow(panel.backupCodesRemaining)
                    ? Theme.colors.error : Theme.colors.primary
                title: "Backup Codes"
                description: SecurityForms.backupCodesLine(panel.backupCodesRemaining)
                ThemedButton {
                    objectName: "regenerateButton"
                    kind: "text"
                    leadingIcon: "refresh"
                    text: "Regenerate"
                    onClicked: panel.regenerateBackupCodes()
                }
            }
            SettingsRow {
                objectName: "recoveryPhraseRow"
                iconName: "security-medium-symbolic"
                title: "Recovery Phrase"
                description: "Generate a 12-word phrase to reset your password without losing your account"
                onClicked: panel.openRecoveryPhraseSetup()
            }
            SettingsRow {
                objectName: "extraPasswordRow"
                iconName: "changes-prevent-symbolic"
                title: "Extra Password"
                description: "Optional second password required to unlock encrypted data after login"
                onClicked: panel.openExtraPasswordDialog()
            }
            SettingsRow {
                objectName: "passwordRow"
                iconName: "lock"
                title: "Password"
                description: "Change your account password"
                onClicked: panel.showChangePasswordDialog()
            }
            SettingsRow {
                objectName: "trustedDevicesRow"
                visible: panel.totpEnabled
                iconName: "computer-symbolic"
                title: "Trusted Devices"
                description: "Devices that skip 2FA on login"
                onClicked: panel.openTrustedDevices()
            }
        }
    }

    Component { id: totpSetup; TotpSetupDialog {} }
    Component { id: fullPage; FullPageHost {} }
    Component { id: recoveryPage; RecoveryPhraseSetupScreen {} }
    Component { id: trustedDevicesPage; TrustedDevicesScreen {} }
    Component { id: totpCodeDialog; TotpCodeDialog {} }
    Component { id: passwordConfirmDialog; PasswordConfirmDialog {} }
    Component { id: backupCodesDialog; BackupCodesDialog {} }
    Component { id: extraPasswordDialog; ExtraPasswordSetupDialog {} }
    Component { id: changePasswordDialog; ChangePasswordDialog {} }
}

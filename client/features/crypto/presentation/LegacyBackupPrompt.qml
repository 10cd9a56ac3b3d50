import QtQuick
import Marlune

// Entry points of the encryption settings for views: the one-time question
// after sign-in whether to delete an old passphrase key backup, and the way
// menus and banners reach key recovery or the recovery-phrase set-up. A view
// that needs them holds one (the root view does).
QtObject {
    id: prompt

    // A run of maybeShow has ended: nothing was to be shown, or the dialog closed.
    signal finished()
    // The prompt's dialog while it is on screen.
    property var dialog: null

    readonly property LegacyBackupMigrationRef migrationRef: LegacyBackupMigrationRef {}
    readonly property CryptoStateRef cryptoRef: CryptoStateRef {}

    // For the signed-in user, asks the service whether the question is due and
    // shows the dialog over `host`'s window when it is. Never fails; a failed
    // check shows nothing.
    function maybeShow(host: Item) {
        const service = prompt.migrationRef.service
        if (!service || prompt.dialog) {
            prompt.finished()
            return
        }
        prompt.migrationRef.service.check().then(userId => {
            // A view that went away while the server was asked reads as no host
            // (a JavaScript reference to it stays truthy).
            const parentItem = EncryptionViews.hostFor(host)
            if (!userId || !parentItem) {
                prompt.finished()
                return
            }
            const shown = dialogComponent.createObject(parentItem,
                                                       { userId: userId, service: service,
                                                         destroyOnClose: true })
            prompt.dialog = shown
            shown.closed.connect(() => {
                // Also reached while the window and this prompt are torn down.
                if (prompt) {
                    prompt.dialog = null
                    prompt.finished()
                }
            })
            shown.open()
        }, () => prompt.finished())
    }

    // Key recovery when it is needed, else the recovery-phrase set-up once the
    // keys are ready, else a note that they are still loading.
    function openE2ePassphraseFlow(host: Item) {
        const crypto = prompt.cryptoRef.notifier
        const st = crypto ? crypto.state : null
        if (st && st.requiresKeyRecovery) {
            Navigation.go("/recover-keys")
        } else if (st && st.isReady) {
            const page = phrasePage.createObject(EncryptionViews.hostFor(host),
                                                 { page: phraseScreen, destroyOnClose: true })
            page.done.connect(saved => {
                if (saved === true && EncryptionViews.hostFor(host))
                    SnackBars.showSuccess("Recovery phrase saved")
            })
            page.open()
        } else {
            SnackBars.showError("Encryption is still initialising. Please try again in a moment.")
        }
    }

    property Component dialogComponent: Component { LegacyBackupMigrationDialog {} }
    property Component phrasePage: Component { FullPageHost {} }
    property Component phraseScreen: Component { RecoveryPhraseSetupScreen {} }
}

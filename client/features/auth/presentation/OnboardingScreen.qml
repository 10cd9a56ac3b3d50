import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Route "/onboarding" ("Secure your account"): recommends an authenticator
// app and a recovery phrase; finish once both are done, or put it off.
Item {
    id: screen
    objectName: "OnboardingScreen"

    AuthStateRef { id: authRef }
    TwoFactorStatusRef { id: statusRef }

    readonly property AuthNotifier auth: authRef.notifier

    readonly property AsyncValueNotifier status: statusRef.notifier
    readonly property var statusValue: status !== null && status.hasValue === true
        && status.value ? status.value : null
    readonly property bool totpEnabled: statusValue !== null && statusValue.totpEnabled === true
    // Set only by a recovery phrase set up from this visit.
    property bool recoveryPhraseDone: false
    property bool shown: true

    Component.onDestruction: shown = false

    function setupTotp() {
        const dialog = totpSetup.createObject(EncryptionViews.hostFor(screen),
                                              {destroyOnClose: true}) as TotpSetupDialog
        dialog.done.connect(() => ProviderReload.invalidate("twoFactorStatus"))
        dialog.open()
    }

    function setupRecoveryPhrase() {
        const host = fullPage.createObject(EncryptionViews.hostFor(screen),
                                           {page: recoveryPage, destroyOnClose: true}) as FullPageHost
        host.done.connect(saved => {
            if (saved === true && screen.shown)
                screen.recoveryPhraseDone = true
        })
        host.open()
    }

    // Goes home once `answer` (the onboarding's end, stored) has settled either way.
    function leave(answer: Answer) {
        const go = () => { if (screen.shown) Navigation.go("/") }
        answer.then(go, go)
    }

    component StepRow: ItemDelegate {
        id: row
        property string title
        property string description
        property bool done
        Layout.fillWidth: true
        leftPadding: 8
        rightPadding: 8
        topPadding: 12
        bottomPadding: 12
        background: Rectangle {
            radius: 12
            color: Theme.colors.onSurface
            opacity: row.down ? 0.10 : row.hovered ? 0.05 : 0
        }
        contentItem: RowLayout {
            spacing: 14
            ThemeIcon {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                name: "security-high-symbolic"
                color: Theme.colors.primary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: 500
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: row.description
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            ThemeIcon {
                objectName: row.objectName + "Mark"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: row.done ? "emblem-ok-symbolic" : "go-next-symbolic"
                color: row.done ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.colors.outlineVariant
        opacity: 0.6
    }

    AmbientBackground { anchors.fill: parent }

    SoftShadow {
        anchors.fill: card
        radius: card.radius
        spread: 24
    }

    Rectangle {
        id: card
        objectName: "onboardingCard"
        anchors.centerIn: parent
        width: Math.min(500, parent.width - 32)
        height: cardColumn.implicitHeight + 48
        radius: 24
        color: Theme.alpha(Theme.colors.surfaceContainerHigh, 94)
        border.width: 1
        border.color: Theme.alpha(Theme.colors.outlineVariant, 60)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.accentGlowTop }
                GradientStop { position: 0.6; color: "transparent" }
            }
        }

        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 24
            spacing: 12

            RowLayout {
                spacing: 14
                Rectangle {
                    Layout.preferredWidth: 50
                    Layout.preferredHeight: 50
                    radius: 14
                    color: Theme.colors.primaryContainer
                    ThemeIcon {
                        anchors.centerIn: parent
                        width: 26
                        height: 26
                        name: "security-high-symbolic"
                        color: Theme.colors.onPrimaryContainer
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "Secure your account"
                        color: Theme.colors.onSurface
                        font: Theme.text.titleLarge.font
                    }
                    Text {
                        text: "We recommend completing these steps!"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }

            StepRow {
                objectName: "totpStep"
                Layout.topMargin: 8
                title: "Set up Two-factor authentication now"
                description: "Protect your account with TOTP"
                done: screen.totpEnabled
                onClicked: screen.setupTotp()
            }
            Divider {}
            StepRow {
                objectName: "recoveryStep"
                title: "Set up recovery phrase"
                description: "A 12-word phrase lets you reset your password without losing your account"
                done: screen.recoveryPhraseDone
                onClicked: screen.setupRecoveryPhrase()
            }
            Divider {}

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                ThemedButton {
                    objectName: "dismissButton"
                    kind: "text"
                    text: "Dismiss for now"
                    onClicked: screen.leave(screen.auth.markOnboardingDismissed())
                }
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "finishButton"
                    text: "Finish Onboarding"
                    enabled: screen.totpEnabled && screen.recoveryPhraseDone
                    onClicked: screen.leave(screen.auth.markOnboardingDone())
                }
            }
        }
    }

    Component { id: totpSetup; TotpSetupDialog {} }
    Component { id: fullPage; FullPageHost {} }
    Component { id: recoveryPage; RecoveryPhraseSetupScreen {} }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The reminder to verify the e-mail address, across the top of the home
// screen. Takes no space when dismissed, signed out or verified.
Rectangle {
    id: banner
    objectName: "EmailVerificationBanner"

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    readonly property var user: auth && auth.state ? auth.state.user : null
    readonly property bool unverified: user !== null && user !== undefined
        && user.emailVerified === false
    property bool dismissed: false
    property bool sending: false
    property bool shown: true

    Component.onDestruction: shown = false

    visible: !dismissed && unverified
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Theme.colors.tertiaryContainer

    function resendVerification() {
        if (sending)
            return
        sending = true
        const finish = sent => {
            if (!banner.shown)
                return
            banner.sending = false
            SnackBars.showInfo(sent === true ? "Verification email sent. Check your inbox."
                : "Failed to send verification email. Please try again later.")
        }
        auth.resendVerificationEmail().then(finish, () => finish(false))
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.outline
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            name: "mail-unread-symbolic"
            color: Theme.colors.onTertiaryContainer
        }
        Text {
            Layout.fillWidth: true
            text: "Please verify your email address. Check your inbox for a verification link."
            color: Theme.colors.onTertiaryContainer
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.Wrap
        }
        ThemedButton {
            objectName: "resendButton"
            kind: "text"
            text: "Resend"
            enabled: !banner.sending
            contentItem: Text {
                text: "Resend"
                color: banner.sending ? "transparent" : Theme.colors.primary
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                CircularProgress {
                    visible: banner.sending
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    strokeWidth: 2
                    color: Theme.colors.primary
                }
            }
            onClicked: banner.resendVerification()
        }
        RoundButton {
            objectName: "dismissBannerButton"
            flat: true
            radius: 14
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            ToolTip.visible: hovered
            ToolTip.text: "Dismiss"
            onClicked: banner.dismissed = true
            contentItem: ThemeIcon {
                implicitWidth: 16
                implicitHeight: 16
                name: "window-close-symbolic"
                color: Theme.colors.onTertiaryContainer
            }
        }
    }
}

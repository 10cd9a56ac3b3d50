import QtQuick
import QtQuick.Layouts
import Marlune

// The narrow layout's You tab: the signed-in user with the settings and
// sign-out entries.
Item {
    id: tab
    objectName: "mobileYouTab"
    signal settingsRequested()

    AuthStateRef { id: authRef }
    readonly property var user: authRef.notifier !== null ? authRef.notifier.state.user : ({})
    readonly property bool hasUser: user.id !== undefined

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        spacing: 16
        UserAvatar {
            Layout.alignment: Qt.AlignHCenter
            size: 80
            avatarUrl: tab.hasUser && tab.user.avatarUrl ? tab.user.avatarUrl : ""
            name: tab.hasUser ? tab.user.username : ""
        }
        Text {
            objectName: "mobileYouName"
            Layout.alignment: Qt.AlignHCenter
            text: tab.hasUser ? tab.user.username : "?"
            color: Theme.colors.onSurface
            font: Theme.text.headlineSmall.font
        }
        ThemedButton {
            objectName: "mobileYouSettings"
            Layout.fillWidth: true
            kind: "tonal"
            text: "Settings"
            onClicked: tab.settingsRequested()
        }
        ThemedButton {
            objectName: "mobileYouSignOut"
            Layout.fillWidth: true
            kind: "text"
            text: "Sign Out"
            onClicked: if (authRef.notifier !== null) authRef.notifier.logout()
        }
    }
}

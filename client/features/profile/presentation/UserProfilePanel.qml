import QtQuick
import QtQuick.Layouts
import Marlune

// A user's profile as a dialog: the avatar and the username.
ThemedDialog {
    id: panel
    objectName: "UserProfilePanel"
    property string userId
    property string username
    property string avatarUrl
    width: Math.min(360, (parent ? parent.width : 360) - 48)

    ColumnLayout {
        width: panel.availableWidth
        spacing: 12
        UserAvatar {
            Layout.alignment: Qt.AlignHCenter
            size: 80
            avatarUrl: panel.avatarUrl
            name: panel.username
        }
        Text {
            objectName: "profileUsername"
            Layout.alignment: Qt.AlignHCenter
            text: panel.username
            color: Theme.colors.onSurface
            font: Theme.text.headlineSmall.font
        }
    }

    footer: RowLayout {
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "profileClose"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            kind: "text"
            text: "Close"
            onClicked: panel.close()
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's friends page: "Friends" with the add-friend action
// above the friends view without its own header.
Page {
    id: page
    objectName: "mobileFriendsScreen"
    signal backRequested()

    background: Rectangle { color: Theme.colors.surface }
    header: ToolBar {
        objectName: "mobileFriendsBar"
        background: Rectangle { color: Theme.colors.surfaceContainer }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "mobileFriendsBack"
                background: Item {}
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
                onClicked: page.backRequested()
            }
            Text {
                Layout.fillWidth: true
                text: "Friends"
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 600
            }
            ToolButton {
                objectName: "mobileFriendsAdd"
                background: Item {}
                contentItem: ThemeIcon { name: "person-add"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Add Friend"
                onClicked: PeopleViews.showAddFriendDialog(page)
            }
        }
    }

    FriendsPanel {
        anchors.fill: parent
        showHeader: false
    }
}

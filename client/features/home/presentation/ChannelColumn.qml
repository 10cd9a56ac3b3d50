import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The channel column: the 56-pixel header with the title and, for a server,
// its "Create" and "Server options" buttons; under Home the "Friends" link
// and the "DIRECT MESSAGES" heading; the channel list; the user panel. The
// screen owns what the buttons open.
Item {
    id: column
    objectName: "channelColumnBody"
    property string title
    property bool homeSelected: true
    property string serverId
    property bool canCreate: false
    property string selectedChannelId
    property int friendRequestCount: 0
    property string username
    property string userStatus: "offline"
    signal createChannel()
    signal createCategory()
    signal serverOptions(Item button)
    signal friendsTapped()
    signal userMenu(Item avatar)
    signal videoSettings()

    // The "Create" menu at the button's lower-left corner.
    function openCreateMenu() {
        const at = createButton.mapToItem(column, 0, createButton.height)
        createMenu.popup(at.x, at.y)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 2
                Text {
                    objectName: "channelColumnTitle"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    Layout.fillWidth: true
                    verticalAlignment: Text.AlignVCenter
                    text: column.title
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: 600
                }
                RoundButton {
                    id: createButton
                    objectName: "headerCreate"
                    visible: !column.homeSelected && column.canCreate
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    flat: true
                    contentItem: ThemeIcon { name: "add"; color: Theme.colors.onSurfaceVariant }
                    ToolTip.visible: hovered
                    ToolTip.text: "Create"
                    Accessible.name: ToolTip.text
                    onClicked: column.openCreateMenu()
                }
                RoundButton {
                    id: optionsButton
                    objectName: "headerOptions"
                    visible: !column.homeSelected
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    flat: true
                    contentItem: ThemeIcon { name: "more"; color: Theme.colors.onSurfaceVariant }
                    ToolTip.visible: hovered
                    ToolTip.text: "Server options"
                    Accessible.name: ToolTip.text
                    onClicked: column.serverOptions(optionsButton)
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
        }

        // Under Home: the "Friends" link and the heading of the direct messages.
        Item {
            visible: column.homeSelected
            Layout.preferredHeight: 8
        }
        ItemDelegate {
            id: friendsLink
            objectName: "friendsLink"
            readonly property bool active: HomeForms.friendsLinkActive(column.selectedChannelId)
            visible: column.homeSelected
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.preferredHeight: 40
            leftPadding: 12
            rightPadding: 12
            Accessible.name: "Friends"
            Accessible.selectable: true
            Accessible.selected: active
            onClicked: column.friendsTapped()
            background: Rectangle {
                radius: 12
                color: friendsLink.active ? Theme.alpha(Theme.colors.primary, 16)
                     : friendsLink.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
            }
            contentItem: RowLayout {
                spacing: 12
                ThemeIcon {
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    name: "people"
                    color: friendsLink.active ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                }
                Text {
                    Layout.fillWidth: true
                    text: "Friends"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: friendsLink.active ? 600 : 400
                }
                CountBadge {
                    objectName: "friendsBadge"
                    count: column.friendRequestCount
                }
            }
        }
        Text {
            visible: column.homeSelected
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            leftPadding: 16
            text: "DIRECT MESSAGES"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: 700
            font.letterSpacing: 0.8
        }

        ChannelList {
            Layout.fillWidth: true
            Layout.fillHeight: true
            serverId: column.homeSelected ? "" : column.serverId
            offersCreateChannel: true
            onCreateChannelRequested: column.createChannel()
        }

        // The user panel with the voice controls; its avatar opens the user menu.
        VoiceControls {
            objectName: "userPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            onAvatarActivated: anchor => column.userMenu(anchor)
            onVideoSettingsRequested: column.videoSettings()
        }
    }

    MarluneContextMenu {
        id: createMenu
        objectName: "createMenu"
        entries: [
            {label: "Create Channel", icon: "hash", action: "channel", destructive: false},
            {label: "Create Category", icon: "folder", action: "category", destructive: false}
        ]
        onChosen: action => {
            if (action === "channel")
                column.createChannel()
            else
                column.createCategory()
        }
    }
}

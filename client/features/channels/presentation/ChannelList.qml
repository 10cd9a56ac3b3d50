pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The channel column's list: the selected server's categories and channels,
// or the direct messages under Home. A tap selects through the channels
// state; a category header folds its channels.
Item {
    id: list
    objectName: "channelList"
    // "" lists the direct messages.
    property string serverId

    readonly property ChannelsNotifier channels: channelsRef.notifier
    readonly property CategoriesNotifier categories: categoriesRef.notifier
    readonly property string selectedChannelId: channels ? channels.state.selectedChannelId : ""

    ChannelsStateRef { id: channelsRef }
    CategoriesRef { id: categoriesRef }
    VoiceJoinRef { id: voiceJoin }
    ChannelListModel {
        id: listModel
        channels: list.channels
        categories: list.categories
        serverId: list.serverId
    }

    // The selected server's tree.
    ListView {
        id: serverList
        objectName: "serverChannelList"
        anchors.fill: parent
        visible: list.serverId !== ""
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 8
        bottomMargin: 8
        model: listModel.rows
        delegate: ItemDelegate {
            id: entry
            required property bool isCategory
            required property string channelId
            required property string categoryId
            required property string name
            required property string type
            required property bool collapsed
            required property int unread
            required property int mentions
            readonly property bool selectedRow: !isCategory && channelId === list.selectedChannelId
            objectName: isCategory ? "categoryHeader" : "channelRow"
            width: ListView.view ? ListView.view.width : 240
            height: 36
            leftPadding: isCategory ? 8 : 16
            rightPadding: isCategory ? 8 : 12
            onClicked: {
                if (isCategory) {
                    if (list.categories !== null)
                        list.categories.toggleCollapsed(categoryId, list.serverId)
                } else {
                    if (list.channels !== null)
                        list.channels.selectChannel(channelId)
                    // A voice or stage tile also joins the channel.
                    if ((type === "voice" || type === "stage") && voiceJoin.road !== null)
                        voiceJoin.road.joinServerChannel(channelId, name, type === "stage")
                }
            }
            background: Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: 10
                color: entry.isCategory ? "transparent"
                     : entry.selectedRow ? Theme.alpha(Theme.colors.primary, 18)
                     : entry.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
            }
            contentItem: RowLayout {
                spacing: entry.isCategory ? 4 : 8
                ThemeIcon {
                    Layout.preferredWidth: entry.isCategory ? 14 : 18
                    Layout.preferredHeight: entry.isCategory ? 14 : 18
                    name: entry.isCategory ? (entry.collapsed ? "chevron-right" : "expand-more")
                                           : HomeForms.channelTypeIcon(entry.type)
                    color: entry.selectedRow ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                }
                Text {
                    Layout.fillWidth: true
                    text: entry.isCategory ? entry.name.toUpperCase() : entry.name
                    elide: Text.ElideRight
                    color: entry.selectedRow || entry.unread > 0 || (entry.isCategory && entry.hovered)
                           ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: entry.isCategory ? 11 : 15
                    font.weight: entry.isCategory ? 700 : entry.unread > 0 ? 600 : 400
                    font.letterSpacing: entry.isCategory ? 0.8 : 0
                }
                CountBadge {
                    count: entry.isCategory ? 0 : entry.mentions
                }
            }
        }
    }

    // The direct messages under Home.
    ListView {
        id: dmList
        objectName: "dmList"
        anchors.fill: parent
        visible: list.serverId === ""
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 4
        bottomMargin: 8
        model: listModel.dms
        delegate: ItemDelegate {
            id: dm
            required property string channelId
            required property string name
            required property int unread
            readonly property bool selectedRow: channelId === list.selectedChannelId
            objectName: "dmRow"
            width: ListView.view ? ListView.view.width : 240
            height: 44
            leftPadding: 16
            rightPadding: 12
            onClicked: if (list.channels !== null) list.channels.selectChannel(channelId)
            background: Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: 12
                color: dm.selectedRow ? Theme.alpha(Theme.colors.primary, 18)
                     : dm.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
            }
            contentItem: RowLayout {
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 12
                    color: Theme.colors.secondaryContainer
                    Text {
                        anchors.centerIn: parent
                        text: dm.name.length > 0 ? dm.name.charAt(0).toUpperCase() : "?"
                        color: Theme.colors.onSecondaryContainer
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: dm.name
                    elide: Text.ElideRight
                    color: dm.selectedRow || dm.unread > 0 ? Theme.colors.onSurface
                                                           : Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: dm.unread > 0 ? 600 : 400
                }
                CountBadge {
                    count: dm.unread
                }
            }
        }
    }
}

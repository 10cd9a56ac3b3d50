import QtQuick
import QtQuick.Layouts
import Marlune

// The narrow layout's Home tab: the selected server's channels, or the
// direct messages under Home. Choosing a channel asks the shell to open its
// chat.
Item {
    id: pane
    objectName: "mobileChannelPane"

    readonly property ServersNotifier servers: serversRef.notifier
    readonly property ChannelsNotifier channels: channelsRef.notifier
    readonly property string selectedChannelId: channels ? channels.state.selectedChannelId : ""
    ServersRef { id: serversRef }
    ChannelsStateRef { id: channelsRef }
    MobileChatOpenRef { id: chatOpenRef }

    onSelectedChannelIdChanged: {
        if (selectedChannelId !== "" && chatOpenRef.notifier !== null)
            chatOpenRef.notifier.request(selectedChannelId)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Text {
            objectName: "mobileChannelPaneTitle"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            leftPadding: 20
            verticalAlignment: Text.AlignVCenter
            text: pane.servers !== null && pane.servers.state.hasSelection
                  ? pane.servers.state.selectedServerName : "Direct Messages"
            elide: Text.ElideRight
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: 600
        }
        ChannelList {
            Layout.fillWidth: true
            Layout.fillHeight: true
            serverId: pane.servers ? pane.servers.state.selectedServerId : ""
        }
    }
}

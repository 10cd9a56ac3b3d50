pragma ComponentBehavior: Bound
import QtQuick
import Marlune

// The desktop rail's servers in the servers state's order; a tap selects one.
ListView {
    id: body
    objectName: "serverRailBody"
    property string selectedServerId
    signal serverTapped(string serverId)

    clip: true
    spacing: 8
    boundsBehavior: Flickable.StopAtBounds

    ServersRef { id: serversRef }
    model: serversRef.notifier ? serversRef.notifier.servers : null

    delegate: ServerRailItem {
        required property string serverId
        required property string name
        required property string iconUrl
        objectName: "serverRailItem"
        width: ListView.view ? ListView.view.width : 72
        label: name
        imageUrl: iconUrl
        selected: serverId === body.selectedServerId
        onTapped: body.serverTapped(serverId)
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// The narrow layout's rail: Home, the servers and "Add server". Picking Home
// or a server selects it and then emits `picked`; "Add server" opens the
// create-server dialog, whose server is listed and selected.
Item {
    id: rail
    objectName: "mobileServerRail"
    implicitWidth: 72
    signal picked()

    readonly property ServersNotifier servers: serversRef.notifier
    readonly property string selectedServerId: servers ? servers.state.selectedServerId : ""
    ServersRef { id: serversRef }

    function pick(serverId: string) {
        if (servers !== null)
            servers.selectServer(serverId)
        picked()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 8

        ServerRailItem {
            objectName: "mobileRailHome"
            Layout.fillWidth: true
            icon: "home"
            label: "Home"
            selected: rail.selectedServerId === ""
            onTapped: rail.pick("")
        }
        ServerRailBody {
            Layout.fillWidth: true
            Layout.fillHeight: true
            selectedServerId: rail.selectedServerId
            onServerTapped: serverId => rail.pick(serverId)
        }
        ServerRailItem {
            objectName: "mobileRailAdd"
            Layout.fillWidth: true
            icon: "add"
            label: "Add server"
            actionStyle: true
            onTapped: {
                const dialog = createServer.createObject(EncryptionViews.hostFor(rail),
                                                         {destroyOnClose: true}) as CreateServerDialog
                dialog.created.connect((name, description, isPublic) => {
                    if (rail.servers !== null)
                        rail.servers.createServer(name, description, isPublic)
                })
                dialog.open()
            }
        }
    }

    Component { id: createServer; CreateServerDialog {} }
}

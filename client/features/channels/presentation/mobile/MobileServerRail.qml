pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Marlune

// The narrow layout's rail: "Home" (with the incoming friend requests), a
// divider, the servers as the rail layout lists them (the spinner while they
// load, the retry view when loading failed with none known) and "Add
// server". Servers are reordered within their section after a 500 ms hold;
// folders open and close. Picking "Home" or a server of a section selects it
// and then emits `picked`; a server inside a folder is selected only.
Item {
    id: rail
    objectName: "mobileServerRail"
    implicitWidth: 72
    signal picked()

    ServersRef { id: serversRef }
    ServerOrganizationRef { id: orgRef }
    ServerRailLayoutRef { id: railRef }
    FriendRequestCountRef { id: requestsRef }

    readonly property ServersNotifier servers: serversRef.notifier
    readonly property ServerOrganizationNotifier organization: orgRef.notifier
    readonly property string selectedServerId: servers ? servers.state.selectedServerId : ""
    readonly property var favoriteIds: railRef.notifier ? railRef.notifier.favoriteServerIds : []
    readonly property var ungroupedIds: railRef.notifier ? railRef.notifier.ungroupedServerIds : []
    readonly property int content: servers === null ? RailForms.List
        : RailForms.railContent(servers.state.isLoading, servers.state.hasError, servers.state.count === 0)
    // An entry holds a drag (the list does not flick meanwhile).
    property bool dragArmed: false

    function pick(serverId: string) {
        if (servers !== null)
            servers.selectServer(serverId)
        picked()
    }
    function reorder(sectionIds: var, serverId: string, index: int) {
        if (organization !== null)
            organization.reorderWithinSection(sectionIds, serverId, index).then(() => {}, failure => UncaughtErrors.report(failure))
    }

    // The add-server chooser; each of its options closes it first.
    function showAddServer(): AddServerDialog {
        const chooser = addServerDialog.createObject(EncryptionViews.hostFor(rail),
                                                     {destroyOnClose: true}) as AddServerDialog
        chooser.createServer.connect(() => rail.showCreateServer())
        chooser.joinServer.connect(() => rail.showJoinByInvite())
        chooser.browseServers.connect(() => rail.showServerDiscovery())
        chooser.open()
        return chooser
    }
    // "Browse Public Servers": the directory, full-window on a settings page route.
    function showServerDiscovery(): SettingsPageRoute {
        const route = discoveryRoute.createObject(EncryptionViews.hostFor(rail), {
            page: discoveryPage, destroyOnClose: true
        }) as SettingsPageRoute
        route.open()
        return route
    }
    // The created server is listed and selected; a refused creation adds
    // nothing and shows its friendly error.
    function showCreateServer(): CreateServerDialog {
        const dialog = createServerDialog.createObject(EncryptionViews.hostFor(rail),
                                                       {destroyOnClose: true}) as CreateServerDialog
        dialog.created.connect((name, description, isPublic) => {
            if (rail.servers !== null)
                rail.servers.createServer(name, description, isPublic).then(() => {}, failure => SnackBars.showError(failure))
        })
        dialog.open()
        return dialog
    }
    function showJoinByInvite(): JoinByInviteDialog {
        const dialog = joinByInviteDialog.createObject(EncryptionViews.hostFor(rail),
                                                       {destroyOnClose: true}) as JoinByInviteDialog
        dialog.open()
        return dialog
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 8

        RailItem {
            objectName: "mobileRailHome"
            Layout.fillWidth: true
            icon: "home"
            label: "Home"
            selected: !(rail.servers !== null && rail.servers.state.hasSelection)
            badgeCount: requestsRef.notifier !== null ? requestsRef.notifier.state : 0
            onTapped: rail.pick("")
        }
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 32
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "mobileRailSpinner"
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: rail.content === RailForms.Spinner
                running: visible
            }
            Column {
                objectName: "mobileRailError"
                anchors.centerIn: parent
                visible: rail.content === RailForms.Error
                spacing: 8
                ThemeIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 28
                    height: 28
                    name: "cloud-off"
                    color: Theme.colors.error
                }
                RoundButton {
                    objectName: "mobileRailRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 40
                    height: 40
                    flat: true
                    contentItem: ThemeIcon { name: "refresh"; color: Theme.colors.onSurfaceVariant }
                    ToolTip.visible: hovered
                    ToolTip.text: "Retry loading servers"
                    onClicked: if (rail.servers !== null) rail.servers.loadServers()
                }
            }
            ListView {
                id: list
                objectName: "mobileRailList"
                anchors.fill: parent
                visible: rail.content === RailForms.List
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: !rail.dragArmed
                model: railRef.notifier ? railRef.notifier.items : null
                delegate: Column {
                    id: row
                    required property string kind
                    required property string folderId
                    required property string folderName
                    required property bool isExpanded
                    required property var serverIds
                    required property var serverNames
                    required property var iconUrls
                    width: ListView.view ? ListView.view.width : 72

                    Column {
                        visible: row.kind === "favorites"
                        width: row.width
                        Repeater {
                            model: row.kind === "favorites" ? row.serverIds : []
                            delegate: Column {
                                id: favorite
                                required property int index
                                required property string modelData
                                width: row.width
                                ReorderGap { sectionIds: rail.favoriteIds; gapIndex: favorite.index }
                                DraggableRailItem {
                                    serverId: favorite.modelData
                                    label: row.serverNames[favorite.index] ?? ""
                                    iconUrl: row.iconUrls[favorite.index] ?? ""
                                    favorite: true
                                }
                            }
                        }
                        ReorderGap { sectionIds: rail.favoriteIds; gapIndex: row.serverIds.length }
                        Rectangle {
                            x: 20
                            width: row.width - 40
                            height: 1
                            color: Theme.colors.outlineVariant
                        }
                    }

                    FolderTile {
                        visible: row.kind === "folder"
                        width: row.width
                        folderId: row.folderId
                        folderName: row.folderName
                        isExpanded: row.isExpanded
                        serverIds: row.kind === "folder" ? row.serverIds : []
                        serverNames: row.serverNames
                        iconUrls: row.iconUrls
                    }

                    ReorderGap {
                        visible: row.kind === "server"
                        sectionIds: rail.ungroupedIds
                        gapIndex: rail.ungroupedIds.indexOf(row.serverIds[0] ?? "")
                    }
                    DraggableRailItem {
                        visible: row.kind === "server"
                        serverId: row.kind === "server" ? row.serverIds[0] ?? "" : ""
                        label: row.serverNames[0] ?? ""
                        iconUrl: row.iconUrls[0] ?? ""
                    }
                    ReorderGap {
                        visible: row.kind === "server" && rail.ungroupedIds.indexOf(row.serverIds[0] ?? "") === rail.ungroupedIds.length - 1
                        sectionIds: rail.ungroupedIds
                        gapIndex: rail.ungroupedIds.length
                    }
                }
            }
        }
        RailItem {
            objectName: "mobileRailAdd"
            Layout.fillWidth: true
            icon: "add"
            label: "Add server"
            actionStyle: true
            onTapped: rail.showAddServer()
        }
    }

    // A drop zone of one section, a little taller than the desktop's.
    component ReorderGap: DropArea {
        id: gap
        objectName: "mobileRailGap"
        property var sectionIds: []
        property int gapIndex: 0
        width: parent ? parent.width : 72
        height: visible ? 12 : 0
        keys: ["marlune-mobile-server"]
        onEntered: drag => drag.accepted = RailForms.gapAccepts(gap.sectionIds, drag.source.payload)
        onDropped: drop => {
            drop.accept()
            rail.reorder(gap.sectionIds, drop.source.payload, gap.gapIndex)
        }
        Rectangle {
            objectName: "mobileRailGapLine"
            visible: gap.containsDrag
            anchors.centerIn: parent
            width: 32
            height: 3
            radius: 1.5
            color: Theme.colors.primary
        }
    }

    // One round entry: the icon on a filled disc, else the image, else the
    // label's first grapheme; the toolkit-style count ("999+" above 999), the
    // favourite star and, while selected, a short primary bar at the left.
    component RailItem: Item {
        id: entry
        property string label
        property string iconUrl
        property string icon
        property bool selected: false
        property bool actionStyle: false
        property int badgeCount: 0
        property bool favorite: false
        signal tapped()
        implicitWidth: 72
        implicitHeight: 48
        height: visible ? 48 : 0

        Rectangle {
            objectName: "mobileRailBar"
            visible: entry.selected
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 24
            radius: 2
            color: Theme.colors.primary
        }
        Rectangle {
            id: disc
            anchors.centerIn: parent
            width: 48
            height: 48
            radius: 24
            clip: true
            color: entry.icon.length > 0 && entry.selected ? Theme.colors.primary
                 : press.pressed ? Theme.colors.surfaceContainerHighest : Theme.colors.surfaceContainerHigh
            ThemeIcon {
                visible: entry.icon.length > 0
                anchors.centerIn: parent
                width: 24
                height: 24
                name: entry.icon
                color: entry.selected ? Theme.colors.onPrimary
                     : entry.actionStyle ? Theme.colors.primary : Theme.colors.onSurface
            }
            Image {
                id: picture
                anchors.fill: parent
                visible: entry.icon.length === 0 && entry.iconUrl.length > 0 && status === Image.Ready
                source: entry.icon.length === 0 && entry.iconUrl.length > 0
                        ? ImageCaches.serverIconSource(entry.iconUrl, 48, 24, 2) : ""
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            Text {
                objectName: "mobileRailInitial"
                visible: entry.icon.length === 0 && !picture.visible
                anchors.centerIn: parent
                text: RailForms.grapheme(entry.label)
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.weight: 600
            }
        }
        Rectangle {
            objectName: "mobileRailBadge"
            visible: entry.badgeCount > 0
            x: disc.x + disc.width - width + 4
            y: disc.y - 2
            height: 18
            width: Math.max(18, badgeLabel.implicitWidth + 8)
            radius: 9
            color: Theme.colors.error
            Text {
                id: badgeLabel
                objectName: "mobileRailBadgeText"
                anchors.centerIn: parent
                text: entry.badgeCount > 999 ? "999+" : String(entry.badgeCount)
                color: Theme.colors.onError
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 700
            }
        }
        Text {
            objectName: "mobileRailStar"
            visible: entry.favorite
            x: disc.x + disc.width - width / 2 - 4
            y: disc.y - 4
            text: "★"
            color: "#F5B301"
            style: Text.Outline
            styleColor: Theme.colors.surface
            font.pixelSize: 14
        }
        TapHandler { id: press; onTapped: entry.tapped() }
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && entry.label.length > 0
        ToolTip.text: entry.label
        ToolTip.delay: 300
    }

    // A server of a section: dragged after a 500 ms hold.
    component DraggableRailItem: Item {
        id: source
        objectName: "mobileRailServer_" + serverId
        property string serverId
        property string label
        property string iconUrl
        property bool favorite: false
        property bool armed: false
        readonly property bool dragging: dragger.active
        width: parent ? parent.width : 72
        height: visible ? 48 : 0

        function disarm() {
            armed = false
            rail.dragArmed = false
        }

        RailItem {
            anchors.fill: parent
            opacity: source.dragging ? 0.35 : 1
            label: source.label
            iconUrl: source.iconUrl
            selected: source.serverId === rail.selectedServerId
            favorite: source.favorite
            onTapped: rail.pick(source.serverId)
        }
        TapHandler {
            longPressThreshold: 0.5
            onLongPressed: {
                source.armed = true
                rail.dragArmed = true
            }
            onPressedChanged: if (!pressed && !dragger.active) source.disarm()
        }
        // Tracks every press; it can start only once the hold armed it.
        DragHandler {
            id: dragger
            target: null
            dragThreshold: source.armed ? 4 : 30000
            onActiveChanged: {
                if (active) {
                    Haptics.tap()
                } else {
                    ghost.Drag.drop()
                    source.disarm()
                }
            }
        }
        Item {
            id: ghost
            objectName: "mobileRailDragGhost"
            parent: T.Overlay.overlay
            visible: dragger.active
            // Lets the drop highlight under it show through.
            opacity: 0.8
            width: 72
            height: 48
            readonly property string payload: source.serverId
            x: dragger.centroid.scenePosition.x - width / 2
            y: dragger.centroid.scenePosition.y - height / 2
            Drag.active: dragger.active
            Drag.keys: ["marlune-mobile-server"]
            Drag.source: ghost
            Drag.hotSpot.x: width / 2
            Drag.hotSpot.y: height / 2
            RailItem {
                anchors.fill: parent
                label: source.label
                iconUrl: source.iconUrl
                favorite: source.favorite
            }
        }
    }

    // A folder: its tile with the mini grid; while open, its servers on one
    // rounded panel, selected by a tap without `picked`.
    component FolderTile: Item {
        id: folder
        objectName: "mobileRailFolder_" + folderId
        property string folderId
        property string folderName
        property bool isExpanded
        property var serverIds: []
        property var serverNames: []
        property var iconUrls: []
        height: visible ? panel.height + 8 : 0

        Rectangle {
            id: panel
            y: 4
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: column.height + (folder.isExpanded ? 8 : 0)
            radius: 24
            color: folder.isExpanded ? Theme.alpha(Theme.colors.primary, 10) : "transparent"
            Column {
                id: column
                y: folder.isExpanded ? 4 : 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: folder.width
                spacing: 4
                Item {
                    objectName: "mobileRailFolderTile"
                    width: folder.width
                    height: 48
                    Rectangle {
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        radius: 16
                        color: Theme.colors.surfaceContainerHigh
                        Grid {
                            objectName: "mobileMiniGrid"
                            anchors.centerIn: parent
                            columns: 2
                            spacing: 2
                            Repeater {
                                model: RailForms.miniGridCells(folder.serverIds)
                                delegate: Rectangle {
                                    id: cell
                                    required property int index
                                    required property string modelData
                                    readonly property string iconUrl: folder.iconUrls[index] ?? ""
                                    objectName: modelData === "" ? "mobileMiniGridEmpty" : "mobileMiniGridCell"
                                    width: 20
                                    height: 20
                                    radius: 6
                                    clip: true
                                    color: modelData === "" ? Theme.alpha(Theme.colors.onSurface, 6)
                                                            : Theme.colors.primaryContainer
                                    Image {
                                        id: cellImage
                                        anchors.fill: parent
                                        visible: status === Image.Ready
                                        // The cache decodes at the shown size.
                                        source: cell.modelData !== "" && cell.iconUrl.length > 0
                                                ? ImageCaches.serverIconSource(cell.iconUrl, 20, 6, 2) : ""
                                        fillMode: Image.PreserveAspectCrop
                                        asynchronous: true
                                    }
                                    Text {
                                        objectName: "mobileMiniGridInitial"
                                        visible: cell.modelData !== "" && !cellImage.visible
                                        anchors.centerIn: parent
                                        text: RailForms.grapheme(folder.serverNames[cell.index] ?? "")
                                        color: Theme.colors.onPrimaryContainer
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 10
                                        font.weight: 700
                                    }
                                }
                            }
                        }
                    }
                    HoverHandler { id: folderHover }
                    ToolTip.visible: folderHover.hovered
                    ToolTip.text: folder.folderName
                    ToolTip.delay: 300
                    TapHandler {
                        onTapped: if (rail.organization !== null) rail.organization.toggleFolderExpanded(folder.folderId)
                    }
                }
                Repeater {
                    model: folder.isExpanded ? folder.serverIds : []
                    delegate: RailItem {
                        required property int index
                        required property string modelData
                        objectName: "mobileRailFolderServer_" + modelData
                        width: folder.width
                        label: folder.serverNames[index] ?? ""
                        iconUrl: folder.iconUrls[index] ?? ""
                        selected: modelData === rail.selectedServerId
                        onTapped: if (rail.servers !== null) rail.servers.selectServer(modelData)
                    }
                }
            }
        }
    }

    Component { id: addServerDialog; AddServerDialog {} }
    Component { id: discoveryRoute; SettingsPageRoute {} }
    Component { id: discoveryPage; ServerDiscoveryScreen {} }
    Component { id: createServerDialog; CreateServerDialog {} }
    Component { id: joinByInviteDialog; JoinByInviteDialog {} }
}

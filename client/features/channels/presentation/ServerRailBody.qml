pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The desktop rail's servers as the rail layout lists them: the favourites
// (gaps between them, a divider after), the folders and the ungrouped
// servers with their gaps. A server entry is dragged after a 150 ms hold;
// what a gap, a folder tile or a server takes is `RailForms`' rules. Every
// change goes to the arrangement, which puts it back when the server refuses;
// those refusals end as uncaught errors.
ListView {
    id: body
    objectName: "serverRailBody"
    property string selectedServerId
    // An entry holds a drag (the list does not flick meanwhile).
    property bool dragArmed: false

    clip: true
    spacing: 0
    boundsBehavior: Flickable.StopAtBounds
    interactive: !dragArmed

    ServersRef { id: serversRef }
    ServerOrganizationRef { id: orgRef }
    ServerRailLayoutRef { id: railRef }
    CurrentUserMoodRef { id: moodRef }

    readonly property ServerOrganizationNotifier organization: orgRef.notifier
    readonly property var favoriteIds: railRef.notifier ? railRef.notifier.favoriteServerIds : []
    readonly property var ungroupedIds: railRef.notifier ? railRef.notifier.ungroupedServerIds : []
    readonly property string mood: moodRef.mood

    model: railRef.notifier ? railRef.notifier.items : null

    function report(failure: string) {
        UncaughtErrors.report(failure)
    }
    function selectServer(serverId: string) {
        if (serversRef.notifier !== null)
            serversRef.notifier.selectServer(serverId)
    }
    function reorder(sectionIds: var, serverId: string, index: int) {
        if (organization !== null)
            organization.reorderWithinSection(sectionIds, serverId, index).then(() => {}, body.report)
    }
    function moveToFolder(serverId: string, folderId: string) {
        if (organization !== null)
            organization.moveServerToFolder(serverId, folderId).then(() => {}, body.report)
    }
    // A server dropped onto another: into the target's folder, out of its
    // own, or a new folder of the two once it has a name.
    function handleDropOntoServer(dragged: string, target: string, entry: Item) {
        if (organization === null)
            return
        const state = organization.state
        const kind = RailForms.dropOntoServer(state, dragged, target)
        if (kind === RailForms.MoveIntoFolder) {
            moveToFolder(dragged, RailForms.dropFolderId(state, target))
        } else if (kind === RailForms.LeaveFolder) {
            moveToFolder(dragged, "")
        } else if (entry !== null && entry.visible) {
            promptForFolderName(name => {
                if (body.organization !== null)
                    body.organization.createFolder(name, [target, dragged]).then(() => {}, body.report)
            })
        }
    }
    // "Create folder"; `then(name)` runs only with a name.
    function promptForFolderName(then: var): FolderNameDialog {
        const dialog = folderNameDialog.createObject(EncryptionViews.hostFor(body), {
            destroyOnClose: true, title: "Create folder", name: "New Folder", confirmText: "Create"
        }) as FolderNameDialog
        dialog.named.connect(name => then(name))
        dialog.open()
        return dialog
    }
    function showRenameFolderDialog(folderId: string, name: string): FolderNameDialog {
        const dialog = folderNameDialog.createObject(EncryptionViews.hostFor(body), {
            destroyOnClose: true, title: "Rename folder", name: name, confirmText: "Rename",
            keepOpenWhenBlank: true
        }) as FolderNameDialog
        dialog.named.connect(newName => {
            if (body.organization !== null)
                body.organization.renameFolder(folderId, newName).then(() => {}, body.report)
        })
        dialog.open()
        return dialog
    }
    function openMenu(entries: var, scenePosition: point): MarluneContextMenu {
        const host = EncryptionViews.hostFor(body)
        const menu = railMenu.createObject(host, {entries: entries, destroyOnClose: true}) as MarluneContextMenu
        const at = host.mapFromItem(null, scenePosition.x, scenePosition.y)
        menu.popup(at.x, at.y)
        return menu
    }
    function showFolderContextMenu(folderId: string, name: string, scenePosition: point): MarluneContextMenu {
        const menu = openMenu(RailForms.folderMenu(), scenePosition)
        menu.chosen.connect(action => {
            if (action === "rename")
                body.showRenameFolderDialog(folderId, name)
            else if (action === "delete" && body.organization !== null)
                body.organization.deleteFolder(folderId).then(() => {}, body.report)
        })
        return menu
    }
    function showServerContextMenu(serverId: string, scenePosition: point): MarluneContextMenu {
        if (organization === null)
            return null
        const favorite = organization.state.isFavorite(serverId)
        const menu = openMenu(RailForms.serverMenu(organization.state, serverId), scenePosition)
        menu.chosen.connect(action => {
            if (body.organization === null)
                return
            if (action === "favorite" || action === "unfavorite")
                body.organization.setFavorite(serverId, !favorite).then(() => {}, body.report)
            else if (action === "leaveFolder")
                body.moveToFolder(serverId, "")
        })
        return menu
    }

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

        // The favourites: gap, server, …, the closing gap and a divider.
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
                    ReorderGap { sectionIds: body.favoriteIds; gapIndex: favorite.index }
                    DraggableServerRailItem {
                        serverId: favorite.modelData
                        name: row.serverNames[favorite.index] ?? ""
                        iconUrl: row.iconUrls[favorite.index] ?? ""
                    }
                }
            }
            ReorderGap {
                sectionIds: body.favoriteIds
                gapIndex: row.serverIds.length
            }
            Rectangle {
                objectName: "favoritesDivider"
                x: 20
                width: row.width - 40
                height: 1
                color: Theme.colors.outlineVariant
            }
            Item { width: 1; height: 8 }
        }

        FolderEntryWidget {
            visible: row.kind === "folder"
            width: row.width
            folderId: row.folderId
            folderName: row.folderName
            isExpanded: row.isExpanded
            serverIds: row.kind === "folder" ? row.serverIds : []
            serverNames: row.serverNames
            iconUrls: row.iconUrls
        }

        // An ungrouped server: its gap, the server, and after the last one
        // the closing gap.
        ReorderGap {
            visible: row.kind === "server"
            sectionIds: body.ungroupedIds
            gapIndex: body.ungroupedIds.indexOf(row.serverIds[0] ?? "")
        }
        DraggableServerRailItem {
            visible: row.kind === "server"
            serverId: row.kind === "server" ? row.serverIds[0] ?? "" : ""
            name: row.serverNames[0] ?? ""
            iconUrl: row.iconUrls[0] ?? ""
        }
        ReorderGap {
            visible: row.kind === "server" && body.ungroupedIds.indexOf(row.serverIds[0] ?? "") === body.ungroupedIds.length - 1
            sectionIds: body.ungroupedIds
            gapIndex: body.ungroupedIds.length
        }
    }

    // A drop zone between two servers of one section: a short primary line
    // while a server of that section is held over it.
    component ReorderGap: DropArea {
        id: gap
        objectName: "railGap"
        property var sectionIds: []
        property int gapIndex: 0
        width: parent ? parent.width : 72
        height: visible ? 8 : 0
        keys: ["marlune-server"]
        onEntered: drag => drag.accepted = RailForms.gapAccepts(gap.sectionIds, drag.source.payload)
        onDropped: drop => {
            drop.accept()
            body.reorder(gap.sectionIds, drop.source.payload, gap.gapIndex)
        }
        Rectangle {
            objectName: "railGapLine"
            visible: gap.containsDrag
            anchors.centerIn: parent
            width: 32
            height: 3
            radius: 1.5
            color: Theme.colors.primary
        }
    }

    // A server entry: drag source after a 150 ms hold and drop target.
    component DraggableServerRailItem: Item {
        id: entry
        objectName: "railServer_" + serverId
        property string serverId
        property string name
        property string iconUrl
        property bool armed: false
        readonly property bool dragging: dragger.active
        readonly property bool favorite: body.organization !== null && body.organization.state.isFavorite(serverId)
        width: parent ? parent.width : 72
        height: visible ? 48 : 0

        ServerMentionCountRef { id: mentions; serverId: entry.serverId }

        function handleDrop(payload: string) {
            body.handleDropOntoServer(payload, entry.serverId, entry)
        }

        Rectangle {
            objectName: "railDropHighlight"
            visible: dropTarget.containsDrag
            anchors.centerIn: parent
            width: 56
            height: 56
            radius: 18
            color: Theme.alpha(Theme.colors.primary, 25)
        }
        ServerRailItem {
            id: look
            objectName: "serverRailItem"
            anchors.fill: parent
            opacity: entry.dragging ? 0.35 : 1
            label: entry.name
            imageUrl: entry.iconUrl
            selected: entry.serverId === body.selectedServerId
            badgeCount: RailForms.shownMentionCount(mentions.count, body.mood)
            favorite: entry.favorite
            secondaryEnabled: true
            onTapped: body.selectServer(entry.serverId)
            onSecondaryTapped: at => body.showServerContextMenu(entry.serverId, at)
        }
        TapHandler {
            longPressThreshold: 0.15
            onLongPressed: {
                entry.armed = true
                body.dragArmed = true
            }
            onPressedChanged: if (!pressed && !dragger.active) entry.disarm()
        }
        function disarm() {
            armed = false
            body.dragArmed = false
        }
        // Tracks every press; it can start only once the hold armed it.
        DragHandler {
            id: dragger
            target: null
            dragThreshold: entry.armed ? 4 : 30000
            onActiveChanged: {
                if (!active) {
                    ghost.Drag.drop()
                    entry.disarm()
                }
            }
        }
        DropArea {
            id: dropTarget
            anchors.fill: parent
            keys: ["marlune-server"]
            onEntered: drag => drag.accepted = RailForms.serverAccepts(entry.serverId, drag.source.payload)
            onDropped: drop => {
                drop.accept()
                entry.handleDrop(drop.source.payload)
            }
        }
        // The copy under the pointer while dragging.
        Item {
            id: ghost
            objectName: "railDragGhost"
            parent: T.Overlay.overlay
            visible: dragger.active
            // Lets the drop highlight under it show through.
            opacity: 0.8
            width: 72
            height: 48
            readonly property string payload: entry.serverId
            x: dragger.centroid.scenePosition.x - width / 2
            y: dragger.centroid.scenePosition.y - height / 2
            Drag.active: dragger.active
            Drag.keys: ["marlune-server"]
            Drag.source: ghost
            Drag.hotSpot.x: width / 2
            Drag.hotSpot.y: height / 2
            ServerRailItem {
                anchors.fill: parent
                label: entry.name
                imageUrl: entry.iconUrl
                selected: look.selected
                favorite: entry.favorite
            }
        }
    }

    // A folder: its tile with the mini grid, and while open its servers on
    // one rounded panel.
    component FolderEntryWidget: Item {
        id: folder
        objectName: "railFolder_" + folderId
        property string folderId
        property string folderName
        property bool isExpanded
        property var serverIds: []
        property var serverNames: []
        property var iconUrls: []
        height: visible ? panel.height + 8 : 0

        Rectangle {
            id: panel
            objectName: "railFolderPanel"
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
                    objectName: "railFolderTile"
                    width: folder.width
                    height: 48
                    Accessible.role: Accessible.Button
                    Accessible.name: folder.folderName
                    Accessible.checkable: true
                    Accessible.checked: folder.isExpanded
                    Accessible.onPressAction: if (body.organization !== null) body.organization.toggleFolderExpanded(folder.folderId)
                    Rectangle {
                        id: tile
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        radius: 16
                        color: folderDrop.containsDrag ? Theme.alpha(Theme.colors.primary, 30)
                                                       : Theme.colors.surfaceContainerHigh
                        border.width: folderDrop.containsDrag ? 2 : 0
                        border.color: Theme.colors.primary
                        FolderMiniGrid {
                            anchors.centerIn: parent
                            serverIds: folder.serverIds
                            serverNames: folder.serverNames
                            iconUrls: folder.iconUrls
                        }
                    }
                    HoverHandler { id: folderHover; cursorShape: Qt.PointingHandCursor }
                    ToolTip.visible: folderHover.hovered
                    ToolTip.text: folder.folderName
                    ToolTip.delay: 300
                    TapHandler {
                        onTapped: if (body.organization !== null) body.organization.toggleFolderExpanded(folder.folderId)
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onPressedChanged: if (pressed) body.showFolderContextMenu(folder.folderId, folder.folderName, point.scenePosition)
                    }
                    DropArea {
                        id: folderDrop
                        anchors.fill: parent
                        keys: ["marlune-server"]
                        onEntered: drag => drag.accepted = RailForms.folderAccepts(folder.serverIds, drag.source.payload)
                        onDropped: drop => {
                            drop.accept()
                            body.moveToFolder(drop.source.payload, folder.folderId)
                        }
                    }
                }
                Repeater {
                    model: folder.isExpanded ? folder.serverIds : []
                    delegate: DraggableServerRailItem {
                        required property int index
                        required property string modelData
                        width: folder.width
                        serverId: modelData
                        name: folder.serverNames[index] ?? ""
                        iconUrl: folder.iconUrls[index] ?? ""
                    }
                }
            }
        }
    }

    // Four cells, 2 × 2: the folder's first four servers, faint when empty.
    component FolderMiniGrid: Grid {
        id: grid
        objectName: "railMiniGrid"
        property var serverIds: []
        property var serverNames: []
        property var iconUrls: []
        columns: 2
        spacing: 2
        Repeater {
            model: RailForms.miniGridCells(grid.serverIds)
            delegate: Rectangle {
                id: cell
                required property int index
                required property string modelData
                readonly property string name: grid.serverNames[index] ?? ""
                readonly property string iconUrl: grid.iconUrls[index] ?? ""
                readonly property bool hasImage: modelData !== "" && SafeLinks.isValidImageUrl(iconUrl)
                objectName: modelData === "" ? "miniGridEmpty" : "miniGridCell"
                width: 20
                height: 20
                radius: 6
                color: modelData === "" ? Theme.alpha(Theme.colors.onSurface, 6)
                                        : Theme.colors.primaryContainer
                Image {
                    id: cellImage
                    anchors.fill: parent
                    visible: cell.hasImage && status === Image.Ready
                    // Decoded at 40 pixels square.
                    source: cell.hasImage ? ImageCaches.serverIconSource(cell.iconUrl, 20, 6, 2) : ""
                    sourceSize.width: 40
                    sourceSize.height: 40
                    asynchronous: true
                }
                Text {
                    objectName: "miniGridInitial"
                    visible: cell.modelData !== "" && !cellImage.visible
                    anchors.centerIn: parent
                    text: RailForms.initial(cell.name)
                    color: Theme.colors.onPrimaryContainer
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.weight: 700
                }
            }
        }
    }

    Component { id: folderNameDialog; FolderNameDialog {} }
    Component { id: railMenu; MarluneContextMenu { objectName: "railMenu" } }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The body of the channel sidebar: while loading the skeleton, after a
// failed load the error card, then the selected server's tree (or, with no
// server, the direct messages), the reconnecting card or the empty state.
// A tap opens a channel (after the age gate) or joins a voice or stage
// channel; a secondary tap opens the row's menu. Users who may manage
// channels drag rows to reorder them, hold a channel for 600 ms and drop it
// on a channel of another category to group the two in a new category, and
// rename or delete categories from a header's menu; every user folds them.
Item {
    id: list
    objectName: "channelList"
    // "" lists the direct messages.
    property string serverId
    // The host's create-channel action: when offered, the empty state has
    // "Create channel", which asks for it.
    property bool offersCreateChannel: false
    signal createChannelRequested()

    readonly property ChannelsNotifier channels: channelsRef.notifier
    readonly property CategoriesNotifier categories: categoriesRef.notifier
    readonly property NotificationPreferencesNotifier levels: levelsRef.notifier
    readonly property string selectedChannelId: channels ? channels.state.selectedChannelId : ""
    readonly property ChannelListModel model: listModel
    readonly property var user: authRef.notifier !== null ? authRef.notifier.state.user : ({})
    readonly property bool canManage: serverId !== "" && permissionsRef.notifier !== null
                                      && (permissionsRef.notifier.isOwner
                                          || permissionsRef.notifier.has(128)
                                          || permissionsRef.notifier.has(8))
    readonly property int body: channels === null ? ChannelForms.Skeleton
                                : ChannelForms.listBody(channels.state.isLoading, channels.state.hasError,
                                                        serverId === "" ? dmList.count : serverList.count,
                                                        channels.state.isReconnecting)

    // A drag in progress: the row it started from, and for a grouping drag
    // the channel held and the row under the pointer.
    property int dragFrom: -1
    property bool grouping: false
    property string heldChannelId
    property string heldCategoryId
    property string heldName
    property int dropIndex: -1
    property string groupTargetId
    property string groupTargetCategoryId
    readonly property bool groupAccepted: grouping && ChannelForms.acceptsGrouping(
                                              groupTargetId, groupTargetCategoryId,
                                              heldChannelId, heldCategoryId)
    property point pointer: Qt.point(0, 0)

    ChannelsStateRef { id: channelsRef }
    CategoriesRef { id: categoriesRef }
    NotificationPreferencesRef { id: levelsRef }
    AuthStateRef { id: authRef }
    ServersRef { id: serversRef }
    AcknowledgedNsfwRef { id: ageRef }
    MyServerPermissionsRef {
        id: permissionsRef
        serverId: list.serverId
    }
    ChannelListModel {
        id: listModel
        channels: list.channels
        categories: list.categories
        levels: list.levels
        serverId: list.serverId
        canManage: list.canManage
        currentUserId: list.user.id !== undefined ? list.user.id : ""
    }

    // Tapping a row: the age gate first, then a voice join or the channel.
    function tapChannel(channelId: string, name: string, type: string, nsfw: bool) {
        if (nsfw && ageRef.notifier !== null && !ageRef.notifier.isAcknowledged(channelId)) {
            const gate = confirmDialog.createObject(EncryptionViews.hostFor(list), {
                destroyOnClose: true,
                title: "Age-Restricted Channel",
                message: "This channel is marked as age-restricted (NSFW). You must confirm you are of legal age to view this content.",
                confirmText: "Confirm"
            }) as ChannelConfirmDialog
            gate.objectName = "ageGateDialog"
            gate.confirmed.connect(() => {
                if (ageRef.notifier !== null)
                    ageRef.notifier.acknowledge(channelId)
                if (listModel.isListed(channelId))
                    list.openOrJoin(channelId, name, type)
            })
            gate.open()
            return
        }
        openOrJoin(channelId, name, type)
    }
    function openOrJoin(channelId: string, name: string, type: string) {
        if (!ChannelForms.isVoiceType(type)) {
            ChannelOpening.openChannel(list, channelId)
            return
        }
        // A voice or stage channel joins, after the device check while it is
        // due; the selection stays.
        if (VoiceSettingsForms.shouldShowDeviceTest()) {
            const check = deviceTestDialog.createObject(EncryptionViews.hostFor(list),
                                                        {destroyOnClose: true}) as DeviceTestDialog
            check.done.connect(result => {
                if (result === true && listModel.isListed(channelId))
                    list.joinVoice(channelId, name, type)
            })
            check.open()
            return
        }
        joinVoice(channelId, name, type)
    }
    Component { id: deviceTestDialog; DeviceTestDialog {} }
    function joinVoice(channelId: string, name: string, type: string) {
        listModel.joinVoice(channelId, name, type === "stage").then(joined => {
            if (joined !== true && listModel.isListed(channelId)) {
                const reason = listModel.voiceError()
                SnackBars.showInfo("Failed to connect to voice: " + (reason !== "" ? reason : "Unknown error"))
            }
        }, failure => {
            if (listModel.isListed(channelId))
                SnackBars.showError(failure)
        })
    }

    // A row's menu at a window point; the entries are read now.
    function showRowMenu(channelId: string, name: string, at: point): QtObject {
        const entries = listModel.menuEntries(channelId)
        for (const entry of entries)
            entry.onTap = list.actionFor(entry.action, channelId, name)
        return ContextMenus.showMarluneContextMenu(list, entries, at)
    }
    function actionFor(action: string, channelId: string, name: string): var {
        const other = listModel.otherPartyOf(channelId)
        switch (action) {
        case "profile":
            return () => list.openProfile(other, name)
        case "call":
            return () => list.startCall(channelId, name)
        case "unfriend":
            return () => listModel.unfriend(other)
        case "addFriend":
            return () => listModel.addFriend(other)
        case "notifications":
            return () => list.pickChannelLevel(channelId, name)
        case "hide":
            return () => listModel.hide(channelId)
        case "delete":
            return () => list.confirm("deleteDmDialog", "Delete Conversation",
                                      "Are you sure you want to delete your conversation with \"" + name
                                      + "\"? This cannot be undone.", "Delete",
                                      () => listModel.leaveDm(channelId))
        case "block":
            return () => list.confirmBlock(other, name)
        case "report":
            return () => PeopleViews.showReportDialog(list, other, name)
        case "settings":
            return () => list.openChannelSettings(channelId)
        case "auditLog":
            return () => list.openAuditLog()
        case "deleteChannel":
            return () => list.confirm("deleteChannelDialog", "Delete Channel",
                                      "Are you sure you want to delete \"#" + name
                                      + "\"? This cannot be undone.", "Delete",
                                      () => listModel.deleteChannel(channelId))
        }
        return () => {}
    }
    // The channel's settings page, full-window on a settings page route.
    function openChannelSettings(channelId: string): SettingsPageRoute {
        const route = pageRoute.createObject(EncryptionViews.hostFor(list), {
            page: channelSettingsPage, destroyOnClose: true,
            pageProperties: {channelId: channelId, serverId: list.serverId}
        }) as SettingsPageRoute
        route.open()
        return route
    }
    // The server's audit log, full-window on a settings page route.
    function openAuditLog(): SettingsPageRoute {
        const servers = serversRef.notifier
        const route = pageRoute.createObject(EncryptionViews.hostFor(list), {
            page: auditLogPage, destroyOnClose: true,
            pageProperties: {serverId: list.serverId,
                             displayName: servers !== null ? servers.state.selectedServerName : ""}
        }) as SettingsPageRoute
        route.open()
        return route
    }
    function confirm(name: string, title: string, message: string, confirmText: string,
                     action: var): ChannelConfirmDialog {
        const dialog = confirmDialog.createObject(EncryptionViews.hostFor(list), {
            destroyOnClose: true, title: title, message: message,
            confirmText: confirmText, destructive: true
        }) as ChannelConfirmDialog
        dialog.objectName = name
        dialog.confirmed.connect(action)
        dialog.open()
        return dialog
    }
    // The outcome shows through the window's snack host, after the dialog
    // and the menu are gone.
    function confirmBlock(userId: string, name: string) {
        confirm("blockDialog", "Block " + name + "?",
                "They will no longer be able to message you or see your profile.", "Block", () => {
            listModel.block(userId).then(() => SnackBars.showInfo(name + " has been blocked."),
                                          () => SnackBars.showInfo("Could not block " + name + "."))
        })
    }
    // The call's outcome shows only while the row is.
    function startCall(channelId: string, name: string) {
        listModel.call(channelId, name).then(text => {
            if (text !== "" && listModel.isListed(channelId))
                SnackBars.showInfo(text)
        }, failure => {
            if (listModel.isListed(channelId))
                SnackBars.showError(failure)
        })
    }
    function openProfile(userId: string, name: string) {
        const profile = profilePanel.createObject(EncryptionViews.hostFor(list), {
            userId: userId, username: name, avatarUrl: listModel.avatarUrlOf(userId),
            destroyOnClose: true
        }) as UserProfilePanel
        profile.open()
    }
    function pickChannelLevel(channelId: string, name: string): NotificationLevelPicker {
        const picker = levelPicker.createObject(EncryptionViews.hostFor(list), {
            destroyOnClose: true,
            title: "#" + name + " notifications",
            offerInherit: true,
            currentLevel: list.levels !== null ? list.levels.state.channelLevel(channelId) : 0
        }) as NotificationLevelPicker
        picker.picked.connect(level => {
            if (list.levels !== null)
                list.levels.setChannelLevel(channelId, level)
        })
        picker.open()
        return picker
    }

    // A header's menu (managers only): rename and delete.
    function showCategoryMenu(categoryId: string, name: string, at: point): QtObject {
        if (!list.canManage)
            return null
        return ContextMenus.showMarluneContextMenu(list, [
            {label: "Rename Category", icon: "edit", action: "renameCategory",
             onTap: () => list.showRenameDialog(categoryId, name)},
            {label: "Delete Category", icon: "user-trash-symbolic", action: "deleteCategory",
             destructive: true, onTap: () => list.confirm(
                 "deleteCategoryDialog", "Delete Category",
                 "Delete \"" + name + "\"? Channels will be moved to uncategorized.", "Delete",
                 () => { if (list.categories !== null) list.categories.deleteCategory(categoryId) })}
        ], at)
    }
    function showRenameDialog(categoryId: string, name: string): RenameCategoryDialog {
        const dialog = renameDialog.createObject(EncryptionViews.hostFor(list),
                                                 {destroyOnClose: true, currentName: name}) as RenameCategoryDialog
        dialog.renamed.connect(newName => {
            if (list.categories !== null)
                list.categories.renameCategory(categoryId, newName, listModel.categoryPosition(categoryId))
        })
        dialog.open()
        return dialog
    }

    // Drags: a reorder drag ends with the model's plan; a grouping drag
    // accepted by its target asks for the new category's name.
    function dragStarted(index: int, holding: bool, channelId: string, categoryId: string, name: string) {
        dragFrom = index
        grouping = holding
        heldChannelId = holding ? channelId : ""
        heldCategoryId = holding ? categoryId : ""
        heldName = name
    }
    function dragMoved(scenePoint: point) {
        pointer = list.mapFromItem(null, scenePoint.x, scenePoint.y)
        const at = serverList.mapFromItem(null, scenePoint.x, scenePoint.y)
        const index = serverList.indexAt(at.x, at.y + serverList.contentY)
        const rowItem = index >= 0 ? serverList.itemAtIndex(index) : null
        if (rowItem === null) {
            dropIndex = at.y < 0 ? 0 : serverList.count
            groupTargetId = ""
            return
        }
        dropIndex = ChannelForms.dropSlot(index, at.y + serverList.contentY - rowItem.y, rowItem.height)
        groupTargetId = listModel.channelIdAt(index)
        groupTargetCategoryId = listModel.categoryIdAt(index)
    }
    function dragEnded() {
        const from = dragFrom
        const accepted = groupAccepted
        const target = groupTargetId
        const held = heldChannelId
        const wasGrouping = grouping
        dragFrom = -1
        grouping = false
        heldChannelId = ""
        groupTargetId = ""
        if (wasGrouping) {
            if (accepted)
                showGroupingDialog(target, held)
        } else if (from >= 0 && dropIndex >= 0) {
            listModel.reorder(from, dropIndex)
        }
        dropIndex = -1
    }
    function showGroupingDialog(targetChannelId: string, droppedChannelId: string) {
        const serverId = list.serverId
        const dialog = groupDialog.createObject(EncryptionViews.hostFor(list),
                                                {destroyOnClose: true}) as CreateCategoryFromChannelsDialog
        dialog.chosen.connect(name => {
            if (list.categories !== null)
                list.categories.groupChannels(serverId, name, targetChannelId, droppedChannelId)
        })
        dialog.open()
    }

    ChannelListSkeleton {
        anchors.fill: parent
        visible: list.body === ChannelForms.Skeleton
    }
    BuiltErrorCard {
        objectName: "channelsErrorCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 360)
        visible: list.body === ChannelForms.ErrorCard
        cardTitle: "Failed to load channels"
        error: list.channels !== null ? list.channels.state.error : ""
        operation: "load_channels"
        retryEnabled: true
        onRetry: if (list.channels !== null) list.channels.retryLoad(list.serverId)
    }
    ReconnectingCard {
        anchors.centerIn: parent
        visible: list.body === ChannelForms.Reconnecting
    }
    ColumnLayout {
        objectName: "channelsEmpty"
        anchors.centerIn: parent
        width: parent.width - 24
        visible: list.body === ChannelForms.Empty
        spacing: 16
        EmptyStateView {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            icon: "hash"
            title: "No channels yet"
            message: "Create a channel to start chatting"
        }
        ThemedButton {
            objectName: "emptyCreateChannel"
            Layout.alignment: Qt.AlignHCenter
            visible: list.offersCreateChannel
            kind: "tonal"
            text: "Create channel"
            onClicked: list.createChannelRequested()
        }
    }

    // The selected server's tree.
    ListView {
        id: serverList
        objectName: "serverChannelList"
        anchors.fill: parent
        visible: list.serverId !== "" && list.body === ChannelForms.Rows
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // A manager's press and move drags a row; the wheel still scrolls.
        interactive: !list.canManage
        topMargin: 8
        bottomMargin: 8
        model: listModel.rows
        delegate: TreeRow {}
    }

    // The direct messages under Home.
    ListView {
        id: dmList
        objectName: "dmList"
        anchors.fill: parent
        visible: list.serverId === "" && list.body === ChannelForms.Rows
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 4
        bottomMargin: 8
        model: listModel.dms
        delegate: Item {
            id: dm
            required property string channelId
            required property string name
            required property int unread
            required property int mentions
            required property bool muted
            required property bool nsfw
            required property string subtitle
            required property string avatarUrl
            required property string status
            readonly property bool selectedRow: channelId === list.selectedChannelId
            objectName: "dmRow"
            width: ListView.view ? ListView.view.width : 240
            height: dmTile.implicitHeight + 2
            ChannelTile {
                id: dmTile
                width: parent.width
                channelId: dm.channelId
                name: dm.name
                type: "dm"
                selected: dm.selectedRow
                muted: dm.muted
                unread: dm.unread
                mentions: dm.mentions
                deepFocus: listModel.deepFocus
                subtitle: dm.subtitle
                avatarUrl: dm.avatarUrl
                status: dm.status
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: list.tapChannel(dm.channelId, dm.name, "dm", dm.nsfw)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: eventPoint => list.showRowMenu(dm.channelId, dm.name, eventPoint.scenePosition)
            }
        }
    }

    // Where a reorder drag would drop.
    Rectangle {
        objectName: "dropIndicator"
        visible: list.dragFrom >= 0 && !list.grouping && list.dropIndex >= 0
        x: 12
        width: list.width - 24
        height: 2
        radius: 1
        color: Theme.colors.primary
        y: {
            if (list.dropIndex < 0 || serverList.count === 0)
                return 0
            const below = list.dropIndex < serverList.count ? serverList.itemAtIndex(list.dropIndex) : null
            const above = serverList.itemAtIndex(Math.min(list.dropIndex, serverList.count) - 1)
            const rowY = below !== null ? below.y : above !== null ? above.y + above.height : 0
            return serverList.mapToItem(list, 0, rowY - serverList.contentY).y
        }
    }
    // The chip a grouping drag carries.
    Rectangle {
        objectName: "groupingChip"
        visible: list.grouping && list.dragFrom >= 0
        x: list.pointer.x + 12
        y: list.pointer.y - height / 2
        z: 5
        width: chipText.implicitWidth + 20
        height: 28
        radius: 14
        color: Theme.colors.primaryContainer
        border.width: 1
        border.color: Theme.colors.primary
        Text {
            id: chipText
            anchors.centerIn: parent
            text: "#" + list.heldName
            color: Theme.colors.onPrimaryContainer
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 600
        }
    }

    // One row of the tree: a category header or a channel.
    component TreeRow: Item {
        id: row
        required property int index
        required property string rowKey
        required property bool isCategory
        required property string channelId
        required property string categoryId
        required property string name
        required property string type
        required property bool collapsed
        required property int unread
        required property int mentions
        required property bool muted
        required property bool nsfw
        required property var occupants
        readonly property bool selectedRow: !isCategory && channelId === list.selectedChannelId
        objectName: isCategory ? "categoryHeader" : "channelRow"
        width: ListView.view ? ListView.view.width : 240
        height: isCategory ? header.implicitHeight : tile.implicitHeight + 2

        CategoryHeader {
            id: header
            visible: row.isCategory
            width: parent.width
            name: row.name
            collapsed: row.collapsed
        }
        ChannelTile {
            id: tile
            visible: !row.isCategory
            width: parent.width
            channelId: row.channelId
            name: row.name
            type: row.type
            selected: row.selectedRow
            muted: row.muted
            unread: row.unread
            mentions: row.mentions
            deepFocus: listModel.deepFocus
            connecting: listModel.connectingChannelId !== "" && listModel.connectingChannelId === row.channelId
            occupants: row.occupants
            fadedSource: list.grouping && list.dragFrom === row.index
            groupTarget: list.groupAccepted && list.groupTargetId === row.channelId
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            longPressThreshold: 0.6
            onTapped: {
                if (row.isCategory) {
                    if (list.categories !== null)
                        list.categories.toggleCollapsed(row.categoryId, list.serverId)
                } else {
                    list.tapChannel(row.channelId, row.name, row.type, row.nsfw)
                }
            }
            onLongPressed: {
                if (list.canManage && !row.isCategory)
                    list.dragStarted(row.index, true, row.channelId, row.categoryId, row.name)
            }
            // Held and released without moving: no drag.
            onPressedChanged: {
                if (!pressed && list.grouping && list.dragFrom === row.index && !rowDrag.active)
                    list.dragEnded()
            }
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: eventPoint => {
                if (row.isCategory)
                    list.showCategoryMenu(row.categoryId, row.name, eventPoint.scenePosition)
                else
                    list.showRowMenu(row.channelId, row.name, eventPoint.scenePosition)
            }
        }
        DragHandler {
            id: rowDrag
            objectName: "rowDrag"
            enabled: list.canManage
            target: null
            xAxis.enabled: list.grouping
            onActiveChanged: {
                if (active) {
                    if (!list.grouping || list.dragFrom !== row.index)
                        list.dragStarted(row.index, false, row.channelId, row.categoryId, row.name)
                    list.dragMoved(centroid.scenePosition)
                } else {
                    list.dragEnded()
                }
            }
            onCentroidChanged: if (active) list.dragMoved(centroid.scenePosition)
        }
    }

    Component { id: confirmDialog; ChannelConfirmDialog {} }
    Component { id: pageRoute; SettingsPageRoute {} }
    Component { id: channelSettingsPage; ChannelSettingsPage {} }
    Component { id: auditLogPage; AuditLogScreen {} }
    Component { id: renameDialog; RenameCategoryDialog {} }
    Component { id: groupDialog; CreateCategoryFromChannelsDialog {} }
    Component { id: levelPicker; NotificationLevelPicker {} }
    Component { id: profilePanel; UserProfilePanel {} }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The signed-in home on a wide window: under the offline banner, the
// 72-pixel server rail, the channel column with its resize handle and the
// content pane. `model` holds the decisions and the column's width.
FocusScope {
    id: screen
    objectName: "HomeScreen"
    focus: true

    readonly property HomeScreenModel model: homeModel
    readonly property ServersNotifier servers: serversRef.notifier
    readonly property ChannelsNotifier channels: channelsRef.notifier
    readonly property string selectedServerId: servers ? servers.state.selectedServerId : ""
    readonly property var user: authRef.notifier !== null ? authRef.notifier.state.user : ({})
    // Incoming friend requests: the Home item's and the "Friends" link's badge.
    readonly property int friendRequestCount: requestsRef.notifier !== null
                                              ? requestsRef.notifier.state : 0

    FriendRequestCountRef { id: requestsRef }

    // The add-server chooser of the rail's "Create or Join Server".
    function showCreateServerDialog(): AddServerDialog {
        const chooser = addServerDialog.createObject(EncryptionViews.hostFor(screen),
                                                     {destroyOnClose: true}) as AddServerDialog
        chooser.createServer.connect(() => screen.showCreateServerOnly())
        chooser.joinServer.connect(() => screen.showJoinByInvite())
        chooser.browseServers.connect(() => screen.showServerDiscovery())
        chooser.open()
        return chooser
    }
    // "Join a Server": the invite dialog with an empty code.
    function showJoinByInvite(): JoinByInviteDialog {
        const dialog = joinByInviteDialog.createObject(EncryptionViews.hostFor(screen),
                                                       {destroyOnClose: true}) as JoinByInviteDialog
        dialog.open()
        return dialog
    }
    // The create-server dialog, under the window's content item; the created
    // server is listed and selected.
    function showCreateServerOnly(): CreateServerDialog {
        const dialog = createServerDialog.createObject(EncryptionViews.hostFor(screen),
                                                       {destroyOnClose: true}) as CreateServerDialog
        dialog.created.connect((name, description, isPublic) => {
            if (screen.servers !== null)
                screen.servers.createServer(name, description, isPublic)
        })
        dialog.open()
        return dialog
    }
    // The create-channel dialog for the server selected now; nothing without one.
    function showCreateChannelDialog(): CreateChannelDialog {
        const serverId = screen.selectedServerId
        if (serverId === "")
            return null
        const dialog = createChannelDialog.createObject(EncryptionViews.hostFor(screen),
                                                        {destroyOnClose: true}) as CreateChannelDialog
        dialog.created.connect((name, channelType) => {
            if (screen.channels !== null)
                screen.channels.createChannel(name, channelType, serverId)
        })
        dialog.open()
        return dialog
    }
    function showCreateCategoryDialog(): CreateCategoryDialog {
        const serverId = screen.selectedServerId
        if (serverId === "")
            return null
        const dialog = createCategoryDialog.createObject(EncryptionViews.hostFor(screen),
                                                         {destroyOnClose: true, serverId: serverId}) as CreateCategoryDialog
        dialog.created.connect((id, name) => {
            if (categoriesRef.notifier !== null)
                categoriesRef.notifier.createCategory(id, name)
        })
        dialog.open()
        return dialog
    }
    // The server options menu, built from the permissions and levels of now,
    // at the button's lower-left corner.
    function showServerOptions(button: Item): MarluneContextMenu {
        const found = screen.servers !== null && screen.servers.state.selectedServerListed
        const perms = permissionsRef.notifier
        const levels = levelsRef.notifier
        const serverId = screen.selectedServerId
        const entries = HomeForms.serverOptions(found, perms,
                                                levels !== null ? levels.state.serverLevel(serverId) : 1)
        const menu = serverOptionsMenu.createObject(screen, {entries: entries,
                                                             destroyOnClose: true}) as MarluneContextMenu
        menu.chosen.connect(action => screen.handleServerMenuAction(action, serverId))
        const at = button ? button.mapToItem(screen, 0, button.height) : Qt.point(0, 0)
        menu.popup(at.x, at.y)
        return menu
    }
    function handleServerMenuAction(action: string, serverId: string) {
        if (screen.servers === null || !screen.servers.state.selectedServerListed
                || screen.servers.state.selectedServerId !== serverId)
            return
        if (action === "settings")
            screen.openServerSettings(serverId, screen.servers.state.selectedServerName)
        else if (action === "leave")
            screen.showLeaveServerConfirmation(serverId, screen.servers.state.selectedServerName)
        else if (action === "notifications")
            screen.showServerNotificationPicker(serverId)
        else if (action === "invite")
            screen.showManageInvites(serverId, screen.servers.state.selectedServerName)
    }
    // "Browse Public Servers": the directory, full-window on a settings page route.
    function showServerDiscovery(): SettingsPageRoute {
        const route = invitesRoute.createObject(EncryptionViews.hostFor(screen), {
            page: discoveryPage, destroyOnClose: true
        }) as SettingsPageRoute
        route.open()
        return route
    }
    // "Invite People": the server's invites, full-window on a settings page route.
    function showManageInvites(serverId: string, name: string): SettingsPageRoute {
        const route = invitesRoute.createObject(EncryptionViews.hostFor(screen), {
            page: manageInvitesPage, destroyOnClose: true,
            pageProperties: {serverId: serverId, serverName: name}
        }) as SettingsPageRoute
        route.open()
        return route
    }
    // The server's settings page over the window, on the settings page route.
    function openServerSettings(serverId: string, name: string): SettingsPageRoute {
        const route = serverSettingsRoute.createObject(EncryptionViews.hostFor(screen), {
            page: serverSettingsPage,
            pageProperties: {serverId: serverId, serverName: name},
            destroyOnClose: true
        }) as SettingsPageRoute
        route.open()
        return route
    }
    function showLeaveServerConfirmation(serverId: string, name: string): LeaveServerDialog {
        const dialog = leaveServerDialog.createObject(EncryptionViews.hostFor(screen),
                                                      {destroyOnClose: true, serverName: name}) as LeaveServerDialog
        dialog.confirmed.connect(() => {
            if (screen.servers !== null)
                screen.servers.leaveServer(serverId)
        })
        dialog.open()
        return dialog
    }
    function showServerNotificationPicker(serverId: string): NotificationLevelPicker {
        const levels = levelsRef.notifier
        const picker = levelPicker.createObject(EncryptionViews.hostFor(screen), {
            destroyOnClose: true,
            title: "Server notifications",
            offerInherit: false,
            currentLevel: levels !== null ? levels.state.serverLevel(serverId) : 1
        }) as NotificationLevelPicker
        picker.picked.connect(level => {
            if (levelsRef.notifier !== null)
                levelsRef.notifier.setServerLevel(serverId, level)
        })
        picker.open()
        return picker
    }
    // The "Friends" link: the friends panel, not the hero, and no channel.
    function showFriends() {
        if (heroRef.notifier !== null)
            heroRef.notifier.dismiss()
        if (screen.channels !== null)
            screen.channels.selectChannel("")
    }
    // The user menu card beside this file, placed by the card itself.
    function showUserMenu(avatar: Item) {
        const card = Qt.createComponent(Qt.resolvedUrl("UserMenuCard.qml"))
        if (card.status !== Component.Ready)
            return
        const shown = card.createObject(EncryptionViews.hostFor(screen),
                                        {destroyOnClose: true}) as UserMenuCard
        if (shown === null)
            return
        shown.settingsRequested.connect(() => screen.openSettingsRequested(""))
        shown.open()
    }
    // The user menu's "Settings": the route's shell opens them.
    signal openSettingsRequested(string section)

    ServersRef { id: serversRef }
    ChannelsStateRef { id: channelsRef }
    CategoriesRef { id: categoriesRef }
    NotificationPreferencesRef { id: levelsRef }
    MyServerPermissionsRef {
        id: permissionsRef
        serverId: screen.selectedServerId
    }
    AuthStateRef { id: authRef }
    FirstRunHeroRef { id: heroRef }

    // The voice rules of the home screen and what the content pane follows of them.
    HomeVoiceWatcher { id: voiceWatcher }

    HomeScreenModel {
        id: homeModel
        callViewExpanded: voiceWatcher.callViewExpanded
        voiceConnected: voiceWatcher.voiceConnected
        serverSelected: screen.servers !== null && screen.servers.state.hasSelection
        selectedServerListed: screen.servers !== null && screen.servers.state.selectedServerListed
        selectedServerName: screen.servers ? screen.servers.state.selectedServerName : ""
        selectedChannelId: screen.channels ? screen.channels.state.shownChannelId : ""
        selectedChannelType: screen.channels ? screen.channels.state.selectedChannelType : ""
        serverCount: screen.servers ? screen.servers.state.count : 0
        serversLoading: screen.servers !== null && screen.servers.state.isLoading
        serversError: screen.servers !== null && screen.servers.state.hasError
        firstRunHeroDismissed: heroRef.notifier !== null && heroRef.notifier.state
    }

    // Start-up measurements watch for this line; the category is off unless
    // the logging rules switch it on.
    LoggingCategory {
        id: startupLog
        name: "marlune.startup"
        defaultLogLevel: LoggingCategory.Warning
    }

    Component.onCompleted: {
        console.debug(startupLog, "home screen created")
        forceActiveFocus()
    }

    // Incoming calls: the answer dialog, and the voice join of an accepted call.
    IncomingCallListener {
        anchors.fill: parent
        userId: screen.user && screen.user.id ? screen.user.id : ""
        onCallAccepted: if (callJoinRef.road !== null) callJoinRef.road.joinAcceptedCall(userId)
    }
    CallJoinRef { id: callJoinRef }

    OfflineBannerWrapper {
        anchors.fill: parent

        RowLayout {
            anchors.fill: parent
            spacing: 0

            // The server rail.
            Rectangle {
                objectName: "serverRail"
                Layout.preferredWidth: 72
                Layout.fillHeight: true
                color: Theme.alpha(Theme.colors.surfaceContainerLowest, 70)

                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Theme.colors.outlineVariant
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.rightMargin: 1
                    spacing: 0

                    Item { Layout.preferredHeight: 12 }
                    ServerRailItem {
                        objectName: "railHome"
                        Layout.fillWidth: true
                        icon: "home"
                        label: "Home"
                        selected: !homeModel.serverSelected
                        badgeCount: screen.friendRequestCount
                        onTapped: screen.servers.selectServer("")
                    }
                    Item { Layout.preferredHeight: 12 }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        Layout.preferredHeight: 1
                        color: Theme.colors.outlineVariant
                    }
                    Item { Layout.preferredHeight: 12 }
                    Item {
                        objectName: "railBodyHost"
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        ServerListSkeleton {
                            width: parent.width
                            visible: homeModel.railBody === HomeScreenModel.RailSkeleton
                        }
                        ServerRailBody {
                            anchors.fill: parent
                            visible: homeModel.railBody === HomeScreenModel.RailServers
                            selectedServerId: screen.selectedServerId
                        }
                        Column {
                            objectName: "railRetry"
                            visible: homeModel.railBody === HomeScreenModel.RailRetry
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 8
                            ThemeIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 28
                                height: 28
                                name: "cloud-off"
                                color: Theme.colors.error
                            }
                            RoundButton {
                                objectName: "railRetryButton"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 40
                                height: 40
                                flat: true
                                contentItem: ThemeIcon { name: "refresh"; color: Theme.colors.onSurfaceVariant }
                                ToolTip.visible: hovered
                                ToolTip.text: "Retry loading servers"
                                onClicked: screen.servers.loadServers()
                            }
                        }
                    }
                    ServerRailItem {
                        objectName: "railCreateOrJoin"
                        Layout.fillWidth: true
                        icon: "add"
                        label: "Create or Join Server"
                        actionStyle: true
                        onTapped: screen.showCreateServerDialog()
                    }
                    Item { Layout.preferredHeight: 12 }
                }
            }

            // The channel column.
            Rectangle {
                objectName: "channelColumn"
                Layout.preferredWidth: homeModel.sidebarWidth
                Layout.fillHeight: true
                color: Theme.alpha(Theme.colors.surfaceContainerLow, 80)

                ChannelColumn {
                    anchors.fill: parent
                    title: homeModel.columnTitle
                    homeSelected: !homeModel.serverSelected
                    serverId: screen.selectedServerId
                    canCreate: HomeForms.canCreateInServer(homeModel.selectedServerListed,
                                                           permissionsRef.notifier)
                    selectedChannelId: screen.channels ? screen.channels.state.selectedChannelId : ""
                    username: screen.user.username !== undefined ? screen.user.username : ""
                    userStatus: screen.user.status !== undefined ? screen.user.status : "offline"
                    onCreateChannel: screen.showCreateChannelDialog()
                    onCreateCategory: screen.showCreateCategoryDialog()
                    onServerOptions: button => screen.showServerOptions(button)
                    onVideoSettings: screen.openVideoSettings()
                    friendRequestCount: screen.friendRequestCount
                    onFriendsTapped: screen.showFriends()
                    onUserMenu: avatar => screen.showUserMenu(avatar)
                }
            }

            // The handle: a one-pixel line, dragged with a wider grip.
            Rectangle {
                objectName: "sidebarHandle"
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.colors.outlineVariant

                Item {
                    anchors.centerIn: parent
                    width: 9
                    height: parent.height
                    HoverHandler { cursorShape: Qt.SplitHCursor }
                    DragHandler {
                        id: handleDrag
                        objectName: "sidebarDrag"
                        target: null
                        xAxis.enabled: true
                        yAxis.enabled: false
                        cursorShape: Qt.SplitHCursor
                        // The translation already applied to the width.
                        property real applied: 0
                        onActiveChanged: {
                            if (active)
                                applied = 0
                            else
                                homeModel.endSidebarDrag()
                        }
                        onTranslationChanged: {
                            if (!active)
                                return
                            homeModel.dragSidebar(translation.x - applied)
                            applied = translation.x
                        }
                    }
                }
            }

            // The content pane: one view at a time, as the model decides.
            Item {
                objectName: "contentPane"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Item {
                    objectName: "noChannelSelected"
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.NoChannel
                    Column {
                        anchors.centerIn: parent
                        spacing: 16
                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 80
                            height: 80
                            SoftShadow { anchors.fill: parent; radius: 28 }
                            Rectangle {
                                anchors.fill: parent
                                radius: 28
                                color: Theme.colors.surfaceContainerHigh
                                ThemeIcon {
                                    anchors.centerIn: parent
                                    width: 36
                                    height: 36
                                    name: "chat-bubble-outline"
                                    color: Theme.colors.primary
                                }
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Select a channel"
                            color: Theme.colors.onSurface
                            font: Theme.text.headlineSmall.font
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Choose a channel from the sidebar to start chatting"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                    }
                }
                FriendsPanel {
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.Friends
                }
                // The selected channel's conversation; switching channels keeps the panel.
                Loader {
                    id: chatHost
                    objectName: "chatPanelHost"
                    anchors.fill: parent
                    active: homeModel.contentPane === HomeScreenModel.Chat
                    sourceComponent: ChatPanel { showHeader: true }
                }
                Binding {
                    target: chatHost.item
                    property: "channelId"
                    value: homeModel.selectedChannelId
                    when: chatHost.status === Loader.Ready
                }
                // A forum channel's posts and threads.
                Loader {
                    id: forumHost
                    objectName: "forumHost"
                    anchors.fill: parent
                    active: homeModel.contentPane === HomeScreenModel.Forum
                    sourceComponent: ForumHostScreen {}
                }
                Binding {
                    target: forumHost.item
                    property: "channelId"
                    value: homeModel.selectedChannelId
                    when: forumHost.status === Loader.Ready
                }
                // The call view while it is expanded and voice is connected.
                Loader {
                    id: callViewHost
                    objectName: "callViewHost"
                    anchors.fill: parent
                    active: homeModel.contentPane === HomeScreenModel.CallView
                    sourceComponent: CallView {}
                }
                Binding {
                    target: callViewHost.item
                    property: "channelId"
                    value: screen.channels ? screen.channels.state.selectedChannelId : ""
                    when: callViewHost.status === Loader.Ready
                }
                // The controls' settings button opens the voice and video
                // settings: the voice part the call uses, then the video part.
                Connections {
                    target: callViewHost.item
                    function onSettingsRequested() { screen.openSettingsRequested("voiceAndVideo") }
                }
                Binding {
                    target: callViewHost.item
                    property: "channelName"
                    value: screen.channels ? screen.channels.state.selectedChannelName : ""
                    when: callViewHost.status === Loader.Ready
                }
                Binding {
                    target: callViewHost.item
                    property: "channelType"
                    value: screen.channels ? screen.channels.state.selectedChannelType : ""
                    when: callViewHost.status === Loader.Ready
                }
                FirstRunHero {
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.FirstRunHero
                    onCreateServer: screen.showCreateServerOnly()
                    onJoinWithInvite: screen.showJoinByInvite()
                    onSkip: heroRef.notifier.dismiss()
                }
            }
        }
    }

    Component {
        id: addServerDialog
        AddServerDialog {}
    }
    Component {
        id: createServerDialog
        CreateServerDialog {}
    }
    Component {
        id: joinByInviteDialog
        JoinByInviteDialog {}
    }
    Component {
        id: invitesRoute
        SettingsPageRoute {}
    }
    Component {
        id: manageInvitesPage
        ManageInvitesScreen {}
    }
    Component {
        id: discoveryPage
        ServerDiscoveryScreen {}
    }
    Component {
        id: createChannelDialog
        CreateChannelDialog {}
    }
    Component {
        id: createCategoryDialog
        CreateCategoryDialog {}
    }
    Component {
        id: leaveServerDialog
        LeaveServerDialog {}
    }
    Component {
        id: levelPicker
        NotificationLevelPicker {}
    }
    Component { id: serverSettingsRoute; SettingsPageRoute {} }
    Component { id: serverSettingsPage; ServerSettingsScreen {} }
    Component {
        id: serverOptionsMenu
        MarluneContextMenu { objectName: "serverOptionsMenu" }
    }

    // "Video Settings" as a page over the window.
    function openVideoSettings() {
        const route = videoSettingsRoute.createObject(EncryptionViews.hostFor(screen), {
            page: videoSettingsPage,
            destroyOnClose: true
        }) as SettingsPageRoute
        route.open()
        return route
    }
    Component { id: videoSettingsRoute; SettingsPageRoute {} }
    Component { id: videoSettingsPage; VideoSettingsScreen {} }
}

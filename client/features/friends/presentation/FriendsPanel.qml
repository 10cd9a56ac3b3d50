pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The friends screen: the tabs Online, All, Pending (with the count of open
// requests) over the friends state, and Calls with the call history. A friend row opens the direct
// message; request rows accept, reject and cancel, and their menus block
// and open the profile. `showHeader` shows the "Friends" row with its "Add
// Friend" button (the narrow layout has its own title bar); `dmOpened` is
// emitted after a direct message was opened from here.
Item {
    id: panel
    objectName: "friendsPanel"
    property bool showHeader: true
    signal dmOpened()

    FriendsStateRef { id: friendsRef }
    AuthStateRef { id: authRef }
    ChannelsStateRef { id: channelsRef }
    MobileChatOpenRef { id: chatOpenRef }
    readonly property FriendsNotifier friends: friendsRef.notifier
    readonly property alias model: panelModel
    property alias currentTab: tabBar.currentIndex

    // Read by answers through a captured reference: it outlives the panel.
    readonly property var liveness: ({ alive: true })
    Component.onDestruction: liveness.alive = false

    FriendsPanelModel {
        id: panelModel
        onPendingTabRequested: tabBar.currentIndex = 2
    }

    // The first load starts once the creating step has finished.
    Timer {
        interval: 0
        running: true
        onTriggered: panel.start()
    }

    function start() {
        if (friends === null)
            return
        const user = authRef.notifier !== null ? authRef.notifier.state.user : ({})
        friends.start(user.id !== undefined ? user.id : "")
    }
    function retry() {
        if (friends !== null)
            friends.reload()
    }
    function showAddFriendDialog() {
        PeopleViews.showAddFriendDialog(panel)
    }
    // The direct message with a friend: added to the channel list, then
    // opened while the panel is still shown.
    function openDm(userId: string) {
        if (friends === null)
            return
        const live = liveness
        friends.openDm(userId, "").then(channelId => {
            if (!live.alive || !panel.visible)
                return
            panel.openChannel(channelId)
            panel.dmOpened()
        }, error => {
            if (live.alive && panel.visible)
                SnackBars.showError(error)
        })
    }
    function openChannel(channelId: string) {
        if (channelsRef.notifier !== null)
            channelsRef.notifier.selectChannel(channelId)
        if (Responsive.isMobile(panel.Window.width) && chatOpenRef.notifier !== null)
            chatOpenRef.notifier.request(channelId)
    }
    function block(userId: string, username: string) {
        if (friends === null)
            return
        friends.block(userId, username).then(text => SnackBars.showInfo(text),
                                             error => SnackBars.showComposedError(error))
    }
    function accept(requestId: string): var {
        return friends !== null ? friends.accept(requestId) : null
    }
    function reject(requestId: string): var {
        return friends !== null ? friends.reject(requestId) : null
    }
    function confirmCancel(requestId: string, username: string) {
        const dialog = cancelDialog.createObject(EncryptionViews.hostFor(panel), {
            requestId: requestId, username: username, destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function cancelRequest(requestId: string) {
        if (friends !== null)
            friends.cancelRequest(requestId)
    }
    function openProfile(userId: string, username: string) {
        const profile = profilePanel.createObject(EncryptionViews.hostFor(panel), {
            userId: userId, username: username, destroyOnClose: true}) as UserProfilePanel
        profile.open()
    }
    function showRequestMenu(row: var, at: point) {
        const incoming = row.kind === "incoming"
        const items = incoming
            ? [{label: "Accept request", icon: "check", onTap: () => panel.accept(row.requestId)},
               {label: "Reject request", icon: "close", destructive: true,
                onTap: () => panel.reject(row.requestId)},
               ContextMenus.divider,
               {label: "View profile", icon: "person",
                onTap: () => panel.openProfile(row.userId, row.username)},
               {label: "Block", icon: "action-unavailable-symbolic", destructive: true,
                onTap: () => panel.block(row.userId, row.username)}]
            : [{label: "Cancel request", icon: "close", destructive: true,
                onTap: () => panel.confirmCancel(row.requestId, row.username)},
               ContextMenus.divider,
               {label: "View profile", icon: "person",
                onTap: () => panel.openProfile(row.userId, row.username)}]
        ContextMenus.showMarluneContextMenu(panel, items, at)
    }

    Component { id: profilePanel; UserProfilePanel {} }
    Component {
        id: cancelDialog
        ThemedDialog {
            id: dialog
            objectName: "cancelRequestDialog"
            property string requestId
            property string username
            title: "Cancel friend request?"
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            Text {
                width: dialog.availableWidth
                text: "Cancel your pending request to " + dialog.username
                      + "? They will no longer see it in their incoming requests."
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "keepRequestButton"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Keep it"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    objectName: "confirmCancelRequestButton"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    kind: "tonal"
                    text: "Cancel request"
                    onClicked: {
                        dialog.close()
                        panel.cancelRequest(dialog.requestId)
                    }
                }
            }
        }
    }

    // A friend's menu: the user context menu at the pointer.
    function showUserMenu(userId: string, username: string, avatarUrl: string, windowPos: point) {
        PeopleViews.showUserContextMenu(panel, userId, username, avatarUrl, windowPos)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "friendsHeader"
            visible: panel.showHeader
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            Layout.leftMargin: 20
            Layout.rightMargin: 16
            spacing: 10
            ThemeIcon {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                name: "people"
                color: Theme.colors.primary
            }
            Text {
                Layout.fillWidth: true
                text: "Friends"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: 700
            }
            ThemedButton {
                objectName: "addFriendButton"
                kind: "tonal"
                text: "Add Friend"
                leadingIcon: "person-add"
                topPadding: 10
                bottomPadding: 10
                onClicked: panel.showAddFriendDialog()
            }
        }

        TabBar {
            id: tabBar
            objectName: "friendsTabBar"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            currentIndex: 0
            background: Rectangle { color: "transparent" }

            component FriendsTab: TabButton {
                id: tab
                property int badge: 0
                property string tone
                readonly property bool selected: TabBar.tabBar !== null
                                                 && TabBar.tabBar.currentItem === tab
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
                TextMetrics {
                    id: badgeMetrics
                    text: String(tab.badge)
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: 700
                }
                contentItem: Row {
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.text
                        color: tab.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                        font: tab.font
                    }
                    Rectangle {
                        objectName: "pendingBadge"
                        visible: tab.badge > 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(20, badgeMetrics.advanceWidth + 12)
                        height: 20
                        radius: 10
                        color: tab.tone === "incoming" ? Theme.colors.errorContainer
                             : tab.tone === "outgoing" ? Theme.colors.primaryContainer
                             : Theme.colors.primary
                        Text {
                            objectName: "pendingBadgeText"
                            anchors.centerIn: parent
                            text: tab.badge
                            color: tab.tone === "incoming" ? Theme.colors.onErrorContainer
                                 : tab.tone === "outgoing" ? Theme.colors.onPrimaryContainer
                                 : Theme.colors.onPrimary
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                            font.weight: 700
                        }
                    }
                }
                background: Rectangle {
                    color: "transparent"
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 3
                        radius: 1.5
                        visible: tab.selected
                        color: Theme.colors.primary
                    }
                }
            }

            FriendsTab { objectName: "onlineTab"; text: "Online" }
            FriendsTab { objectName: "allTab"; text: "All" }
            FriendsTab {
                objectName: "pendingTab"
                text: "Pending"
                badge: panelModel.badgeCount
                tone: panelModel.badgeTone
            }
            FriendsTab { objectName: "callsTab"; text: "Calls" }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex

            FriendsTabPage {
                objectName: "onlinePage"
                content: panelModel.onlineContent
                errorText: panelModel.errorText
                onRetryRequested: panel.retry()
                emptyIcon: "people"
                emptyTitle: "Everyone is offline"
                emptyMessage: "Your friends will appear here when they come online."
                FriendGroupList {
                    objectName: "onlineList"
                    anchors.fill: parent
                    model: panelModel.onlineRows
                    onOpenRequested: userId => panel.openDm(userId)
                    onMenuRequested: (userId, username, avatarUrl, windowPos) =>
                        panel.showUserMenu(userId, username, avatarUrl, windowPos)
                }
            }
            FriendsTabPage {
                objectName: "allPage"
                content: panelModel.allContent
                errorText: panelModel.errorText
                onRetryRequested: panel.retry()
                onAddFriendRequested: panel.showAddFriendDialog()
                emptyIcon: "person-add"
                emptyTitle: "No friends yet"
                emptyMessage: "Add someone with their full tag, e.g. " + FriendForms.exampleTag + "."
                emptyAddButton: true
                FriendGroupList {
                    objectName: "allList"
                    anchors.fill: parent
                    model: panelModel.allRows
                    onOpenRequested: userId => panel.openDm(userId)
                    onMenuRequested: (userId, username, avatarUrl, windowPos) =>
                        panel.showUserMenu(userId, username, avatarUrl, windowPos)
                }
            }
            FriendsTabPage {
                objectName: "pendingPage"
                content: panelModel.pendingContent
                errorText: panelModel.errorText
                onRetryRequested: panel.retry()
                errorTitle: "Failed to load friend requests"
                emptyIcon: "mail-unread-symbolic"
                emptyTitle: "No pending requests"
                emptyMessage: "Requests you send and receive will appear here."
                FriendRequestList {
                    objectName: "requestList"
                    anchors.fill: parent
                    model: panelModel.requestRows
                    acceptAction: requestId => panel.accept(requestId)
                    rejectAction: requestId => panel.reject(requestId)
                    onCancelRequested: (requestId, username) => panel.confirmCancel(requestId, username)
                    onMenuRequested: (row, windowPos) => panel.showRequestMenu(row, windowPos)
                }
            }
            // The history is made while its tab is shown, so each visit loads
            // it again (a Repeater: Qt 6.4's Loader cannot make a component
            // bound to this file).
            Item {
                id: callsPage
                objectName: "callsPage"
                // Changes only when the tab is shown or left: a new model
                // value makes the history again.
                readonly property bool shown: panel.visible && tabBar.currentIndex === 3
                Repeater {
                    model: callsPage.shown ? 1 : 0
                    delegate: CallHistoryPanel {
                        anchors.fill: parent
                    }
                }
            }
        }
    }
}

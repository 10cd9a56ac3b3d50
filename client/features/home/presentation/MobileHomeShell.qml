import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The signed-in home on a narrow window: the narrow server rail beside a
// rounded panel holding the three kept tab bodies (Home, Alerts, You), the
// connected-voice ribbon and the navigation bar below. Chat pages
// ("mobile_chat") and the call page are pushed over it. A back request (the
// Back key or the mouse's back button) leaves a pushed page first, then steps
// out of a tab and then out of a server. It starts the shell's loads one turn
// after it is created; `openSettingsRequested` asks the route's shell to open
// the user settings.
FocusScope {
    id: shell
    objectName: "MobileHomeShell"
    focus: true

    signal openSettingsRequested(string section)

    readonly property MobileShellModel model: shellModel
    readonly property ServersNotifier servers: serversRef.notifier
    readonly property StackView pages: stack
    readonly property var user: authRef.notifier !== null ? authRef.notifier.state.user : ({})

    ServersRef { id: serversRef }
    AuthStateRef { id: authRef }
    CallViewRef { id: callViewRef }
    ChannelsStateRef { id: channelsForCall }
    MobileChatOpenRef { id: chatOpenRef }
    FriendRequestCountRef { id: requestsRef }

    MobileShellModel {
        id: shellModel
        serverSelected: shell.servers !== null && shell.servers.state.hasSelection
        incomingFriendRequests: requestsRef.notifier !== null ? requestsRef.notifier.state : 0
        username: shell.user.username !== undefined ? shell.user.username : ""
    }

    // Pops the chat pages on top of the stack, one at a time (`pop(null)`
    // would pop every page down to the first).
    function popChatPages() {
        while (stack.depth > 1 && stack.currentItem !== null && stack.currentItem.objectName === "mobile_chat")
            stack.pop(StackView.Immediate)
    }
    // The chat page of one channel ("mobile_chat").
    function mobileChatPageRoute(channelId: string): MobileChatScreen {
        const page = chatPage.createObject(null, {channelId: channelId}) as MobileChatScreen
        page.backRequested.connect(() => shell.handleBack())
        return page
    }
    // Opening a channel from a view of this shell stacks its chat page.
    function pushChatPage(channelId: string) {
        stack.push(mobileChatPageRoute(channelId), {}, StackView.Immediate)
    }
    // The friends page of the Home tab's shortcut.
    function pushFriendsPage() {
        const page = friendsPage.createObject(null) as MobileFriendsScreen
        page.backRequested.connect(() => shell.handleBack())
        page.StackView.removed.connect(() => page.destroy())
        stack.push(page, {}, StackView.Immediate)
    }
    // A pending request: the chat pages on top give way to the new one.
    function openChat(channelId: string) {
        popChatPages()
        pushChatPage(channelId)
    }
    function handleBack() {
        if (stack.depth > 1) {
            stack.pop(StackView.Immediate)
            return
        }
        if (shellModel.backRequested() === MobileShellModel.SelectNoServer && servers !== null)
            servers.selectServer("")
        // PassOn: nothing below this page can take the request on a desktop.
    }

    // Listener 1: a pending chat-open request.
    readonly property string chatRequest: chatOpenRef.notifier !== null ? chatOpenRef.notifier.state : ""
    onChatRequestChanged: {
        if (chatOpenRef.notifier === null)
            return
        const channelId = chatOpenRef.notifier.channelIdOf(chatRequest)
        if (channelId === "")
            return
        openChat(channelId)
        takeRequest.restart()
    }
    // The request is cleared on the next turn, outside its own change.
    Timer {
        id: takeRequest
        interval: 0
        onTriggered: if (chatOpenRef.notifier !== null) chatOpenRef.notifier.clear()
    }
    // Listener 2: a change of server closes the chat pages.
    readonly property string selectedServerId: servers !== null ? servers.state.selectedServerId : ""
    onSelectedServerIdChanged: popChatPages()
    // Listener 3: the call view's expanded flag opens or closes the call page.
    readonly property bool callExpanded: callViewRef.notifier !== null && callViewRef.notifier.state.isExpanded
    onCallExpandedChanged: {
        const action = shellModel.callExpandedChanged(callExpanded)
        if (action === MobileShellModel.CallPagePush) {
            const channelState = channelsForCall.notifier !== null ? channelsForCall.notifier.state : null
            const page = callPage.createObject(null, {
                channelId: channelState ? channelState.selectedChannelId : "",
                channelName: channelState ? channelState.selectedChannelName : "",
                channelType: channelState ? channelState.selectedChannelType : ""
            }) as MobileCallScreen
            page.backRequested.connect(() => shell.handleBack())
            page.settingsRequested.connect(() => shell.openSettingsRequested("voiceAndVideo"))
            page.StackView.removed.connect(() => {
                shellModel.callPageClosed()
                if (callViewRef.notifier !== null && callViewRef.notifier.state.isExpanded)
                    callViewRef.notifier.collapse()
                page.destroy()
            })
            stack.push(page, {}, StackView.Immediate)
        } else if (action === MobileShellModel.CallPageClose && stack.depth > 1) {
            stack.pop(StackView.Immediate)
        }
    }

    Component.onCompleted: forceActiveFocus()
    Shortcut {
        sequence: "Back"
        onActivated: shell.handleBack()
    }
    MouseArea {
        anchors.fill: parent
        z: 10
        acceptedButtons: Qt.BackButton
        onClicked: shell.handleBack()
    }

    // Incoming calls: the answer dialog, and the voice join of an accepted call.
    IncomingCallListener {
        anchors.fill: parent
        userId: shell.user && shell.user.id ? shell.user.id : ""
        onCallAccepted: if (callJoinRef.road !== null) callJoinRef.road.joinAcceptedCall(userId)
    }
    CallJoinRef { id: callJoinRef }

    StackView {
        id: stack
        objectName: "mobileShellStack"
        anchors.fill: parent
        initialItem: home
    }

    // The shell's own page.
    Item {
        id: home
        objectName: "mobileShellHome"
        AmbientBackground { anchors.fill: parent }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                MobileServerRail {
                    Layout.preferredWidth: implicitWidth
                    Layout.fillHeight: true
                    onPicked: shellModel.railPicked()
                }

                // The panel: a rounded upper-left corner and a soft shadow.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    SoftShadow { anchors.fill: parent; radius: 24; spread: 10; offsetY: 2 }
                    Rectangle {
                        id: panel
                        objectName: "mobileShellPanel"
                        anchors.fill: parent
                        color: Theme.colors.surface
                        radius: 24
                        clip: true
                        // Square corners except the upper-left one.
                        Rectangle { anchors.right: parent.right; width: 24; height: 24; color: panel.color }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 24; color: panel.color }

                        MobileChannelPane {
                            anchors.fill: parent
                            visible: shellModel.tab === MobileShellModel.Home
                            onFriendsRequested: shell.pushFriendsPage()
                        }
                        Item {
                            objectName: "mobileNotificationsTab"
                            anchors.fill: parent
                            visible: shellModel.tab === MobileShellModel.Alerts
                            Text {
                                anchors.fill: parent
                                anchors.margins: 32
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                wrapMode: Text.Wrap
                                text: "Notifications coming soon.\nMentions and friend requests will land here."
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                            }
                        }
                        MobileYouTab {
                            anchors.fill: parent
                            visible: shellModel.tab === MobileShellModel.You
                            onSettingsRequested: shell.openSettingsRequested("")
                        }
                    }
                }
            }

            ConnectedVoiceRibbon {
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }

            // The navigation bar.
            Rectangle {
                objectName: "mobileNavBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                color: Theme.colors.surfaceContainer
                Rectangle { width: parent.width; height: 1; color: Theme.colors.outlineVariant }

                RowLayout {
                    anchors.fill: parent
                    spacing: 0

                    NavEntry {
                        objectName: "navHome"
                        label: "Home"
                        selected: shellModel.tab === MobileShellModel.Home
                        onChosen: shellModel.tab = MobileShellModel.Home
                        ThemeIcon {
                            width: 24
                            height: 24
                            name: "home"
                            color: shellModel.tab === MobileShellModel.Home ? Theme.colors.primary
                                                                            : Theme.colors.onSurfaceVariant
                        }
                    }
                    NavEntry {
                        objectName: "navAlerts"
                        label: "Alerts"
                        selected: shellModel.tab === MobileShellModel.Alerts
                        onChosen: shellModel.tab = MobileShellModel.Alerts
                        Item {
                            width: 24
                            height: 24
                            ThemeIcon {
                                anchors.fill: parent
                                name: "notifications"
                                color: shellModel.tab === MobileShellModel.Alerts ? Theme.colors.primary
                                                                                  : Theme.colors.onSurfaceVariant
                            }
                            Rectangle {
                                objectName: "alertsBadge"
                                visible: shellModel.alertsBadge !== ""
                                x: 14
                                y: -4
                                width: Math.max(16, badgeText.implicitWidth + 8)
                                height: 16
                                radius: 8
                                color: Theme.colors.error
                                Text {
                                    id: badgeText
                                    objectName: "alertsBadgeText"
                                    anchors.centerIn: parent
                                    text: shellModel.alertsBadge
                                    color: Theme.colors.onError
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 10
                                    font.weight: 700
                                }
                            }
                        }
                    }
                    NavEntry {
                        objectName: "navYou"
                        label: "You"
                        selected: shellModel.tab === MobileShellModel.You
                        onChosen: shellModel.tab = MobileShellModel.You
                        // The avatar, ringed when selected (a 2-pixel ring, a 1.5-pixel gap).
                        Item {
                            objectName: "navAvatar"
                            width: 31
                            height: 31
                            Rectangle {
                                anchors.fill: parent
                                radius: width / 2
                                color: "transparent"
                                border.width: 2
                                border.color: Theme.colors.primary
                                visible: shellModel.tab === MobileShellModel.You
                            }
                            UserAvatar {
                                anchors.centerIn: parent
                                size: 24
                                name: shellModel.avatarName
                                avatarUrl: shell.user.avatarUrl ? shell.user.avatarUrl : ""
                            }
                        }
                    }
                }
            }
        }
    }

    // An entry of the navigation bar: its icon over its label.
    component NavEntry: Item {
        id: entry
        property string label
        property bool selected: false
        default property alias icon: iconBox.data
        signal chosen()
        Layout.fillWidth: true
        Layout.fillHeight: true
        TapHandler { onTapped: entry.chosen() }
        Column {
            anchors.centerIn: parent
            spacing: 4
            Item {
                id: iconBox
                anchors.horizontalCenter: parent.horizontalCenter
                width: 31
                height: 31
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: entry.label
                color: entry.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: entry.selected ? 600 : 400
            }
        }
    }

    Component { id: chatPage; MobileChatScreen {} }
    Component { id: friendsPage; MobileFriendsScreen {} }
    Component { id: callPage; MobileCallScreen {} }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The menu on a user (`PeopleViews.showUserContextMenu`): a transparent layer
// over the window whose tap closes it, and the menu at `position`, moved to
// the left of or above the pointer near the far edges and kept 8 inside.
// Its rows follow who the user is and, in a server, the signed-in user's
// rights there. Every row closes the menu first, then acts; the outcomes show
// in snack bars on the screen beneath.
Popup {
    id: userMenu
    objectName: "userMenuLayer"
    property string userId
    property string username
    property string avatarUrl
    property string serverId
    property var memberRoleIds: []
    property point position
    // "Change Profile": the user settings at "myAccount".
    signal changeProfileRequested()

    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: false
    dim: false
    closePolicy: Popup.CloseOnEscape
    background: null

    // What the actions use after the menu has gone.
    readonly property Item host: parent
    readonly property var hostLiveness: ({ alive: true })

    UserContextMenuModel {
        id: model
        userId: userMenu.userId
        serverId: userMenu.serverId
    }
    FriendsStateRef { id: friendsRef }
    ChannelsStateRef { id: channelsRef }
    MobileChatOpenRef { id: chatOpenRef }

    // A confirmation keeps the menu (hidden) until it closes: the dialog is
    // made from the menu's own components.
    property bool confirming: false
    function choose(action: string) {
        const friends = friendsRef.notifier
        const host = userMenu.host
        const id = userId
        const name = username
        const dmChannelId = model.dmChannelId
        const closeFriend = model.closeFriend
        if (action === "kick" || action === "mute" || action === "ban" || action === "block")
            confirming = true
        else
            close()
        switch (action) {
        case "openProfile":
            PeopleViews.showUserProfilePanel(host, id, name, avatarUrl, serverId, memberRoleIds)
            break
        case "changeProfile":
            changeProfileRequested()
            PeopleViews.requestSettings("myAccount")
            break
        case "addFriend":
            if (friends !== null)
                friends.sendRequest(id)
            break
        case "unfriend":
            if (friends !== null)
                friends.unfriend(id)
            break
        case "closeFriend":
            if (friends !== null)
                friends.setClose(id, !closeFriend).then(() => {}, () => {})
            break
        case "message":
            openDm(host, friends, id, dmChannelId)
            break
        case "call":
            call(id, name, dmChannelId)
            break
        case "manageRoles":
            PeopleViews.showManageRolesDialog(host, serverId, id, name, memberRoleIds)
            break
        case "kick":
        case "mute":
        case "ban":
            confirmModeration(host, action)
            break
        case "block":
            confirmBlock(host)
            break
        case "report":
            PeopleViews.showReportDialog(host, id, name)
            break
        }
    }
    // The direct message: opened in place while the menu's screen is there
    // (a known channel), else selected and asked of the narrow layout.
    function openDm(host: Item, friends: var, id: string, known: string) {
        if (friends === null)
            return
        const channels = channelsRef.notifier
        const chatOpen = chatOpenRef.notifier
        friends.openDm(id, known).then(channelId => {
            if (known.length > 0 && host !== null) {
                ChannelOpening.openChannel(host, channelId)
                return
            }
            if (channels !== null)
                channels.selectChannel(channelId)
            if (chatOpen !== null)
                chatOpen.request(channelId)
        }, error => SnackBars.showError(error))
    }
    function call(id: string, name: string, known: string) {
        ProfileActions.call(id, name, known).then(outcome => {
            if (outcome.kind === "channelFailed")
                SnackBars.showError(outcome.text)
            else if (outcome.kind === "refused")
                SnackBars.showComposedError(outcome.text.length > 0 ? outcome.text : "Failed to start call")
            else if (outcome.kind === "calling")
                SnackBars.showInfo(outcome.text)
        }, error => SnackBars.showError(error))
    }
    function confirmModeration(host: Item, action: string) {
        const dialog = moderationDialog.createObject(host, {
            action: action, serverId: serverId, userId: userId, username: username,
            destroyOnClose: true}) as ThemedDialog
        dialog.closed.connect(() => userMenu.close())
        dialog.open()
    }
    function confirmBlock(host: Item) {
        const dialog = blockDialog.createObject(host, {
            userId: userId, username: username, destroyOnClose: true}) as ThemedDialog
        dialog.closed.connect(() => userMenu.close())
        dialog.open()
    }

    MouseArea {
        objectName: "userMenuBarrier"
        visible: !userMenu.confirming
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: userMenu.close()
    }

    Rectangle {
        id: menu
        objectName: "userContextMenu"
        visible: !userMenu.confirming
        readonly property point corner: ProfileActions.menuPlacement(userMenu.position,
                                                                      Qt.size(width, height),
                                                                      Qt.size(userMenu.width, userMenu.height))
        x: corner.x
        y: corner.y
        width: Math.max(160, Math.min(220, column.implicitWidth + 16))
        height: Math.min(column.implicitHeight + 16, userMenu.height)
        radius: 20
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.alpha(Theme.colors.outline, 40)
        clip: true
        // Taps on the menu stay on the menu.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: column
            x: 8
            y: 8
            width: menu.width - 16
            spacing: 0
            Repeater {
                model: model.entries
                Item {
                    id: entry
                    required property string action
                    required property string label
                    required property int index
                    readonly property bool divider: action === "divider"
                    readonly property bool disabledRow: action === "requestSent"
                    readonly property color tint: action === "unfriend" || action === "ban" || action === "block"
                                                  ? Theme.colors.error
                                                  : action === "kick" ? "#FFC107"
                                                  : action === "mute" || action === "report" ? "#FF9800"
                                                  : action === "closeFriend" && model.closeFriend ? Theme.colors.primary
                                                  : Theme.colors.onSurfaceVariant
                    Layout.fillWidth: true
                    Layout.preferredHeight: (divider ? 9 : 40) + (moodRow.visible ? moodRow.height : 0)
                    implicitWidth: divider ? 0 : entryButton.implicitWidth

                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                    ItemDelegate {
                        id: entryButton
                        objectName: "userMenuEntry"
                        visible: !entry.divider
                        width: parent.width
                        height: 40
                        text: entry.label
                        enabled: !entry.disabledRow
                        padding: 0
                        leftPadding: 12
                        rightPadding: 12
                        background: Rectangle {
                            radius: 12
                            color: entryButton.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            ThemeIcon {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                name: entry.action === "openProfile" ? "avatar-default-symbolic"
                                    : entry.action === "changeProfile" ? "document-edit-symbolic"
                                    : entry.action === "addFriend" ? "person-add"
                                    : entry.action === "requestSent" ? "mail-send-symbolic"
                                    : entry.action === "unfriend" ? "list-remove-user-symbolic"
                                    : entry.action === "closeFriend" ? (model.closeFriend ? "starred-symbolic" : "non-starred-symbolic")
                                    : entry.action === "message" ? "chat-bubble-outline"
                                    : entry.action === "call" ? "call"
                                    : entry.action === "manageRoles" ? "security-high-symbolic"
                                    : entry.action === "kick" ? "system-log-out-symbolic"
                                    : entry.action === "mute" ? "microphone-disabled-symbolic"
                                    : entry.action === "ban" ? "action-unavailable-symbolic"
                                    : entry.action === "block" ? "action-unavailable-symbolic"
                                    : "emblem-important-symbolic"
                                color: entry.disabledRow ? Theme.alpha(Theme.colors.onSurfaceVariant, 50) : entry.tint
                            }
                            Text {
                                Layout.fillWidth: true
                                text: entry.label
                                elide: Text.ElideRight
                                color: entry.disabledRow ? Theme.alpha(Theme.colors.onSurfaceVariant, 60)
                                     : entry.action === "unfriend" || entry.action === "ban" || entry.action === "block"
                                       ? Theme.colors.error : Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                        onClicked: userMenu.choose(entry.action)
                    }
                    // The friend's mood, right under "Open Profile"; not tappable.
                    Row {
                        id: moodRow
                        objectName: "userMenuMood"
                        visible: entry.action === "openProfile" && model.moodText.length > 0
                        y: 40
                        leftPadding: 12
                        height: 24
                        spacing: 8
                        ThemeIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            name: model.moodIcon
                            color: Theme.colors.onSurfaceVariant
                        }
                        Text {
                            objectName: "userMenuMoodText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: column.width - 46
                            text: model.moodText
                            elide: Text.ElideRight
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }

    Component {
        id: moderationDialog
        ThemedDialog {
            id: dialog
            objectName: "userModerationDialog"
            property string action
            property string serverId
            property string userId
            property string username
            readonly property string actionName: action === "kick" ? "Kick" : action === "mute" ? "Mute" : "Ban"
            readonly property color tint: action === "kick" ? "#FFC107" : action === "mute" ? "#FF9800" : Theme.colors.error
            title: actionName + " " + username + "?"
            width: Math.min(360, (parent ? parent.width : 360) - 48)
            Text {
                width: dialog.availableWidth
                text: dialog.action === "kick" ? "They will be removed from the server but can rejoin."
                    : dialog.action === "mute" ? "They will not be able to send messages."
                    : "They will be permanently banned from this server."
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "userModerationCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    id: confirmButton
                    objectName: "userModerationConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: dialog.actionName.toUpperCase()
                    background: Rectangle { radius: height / 2; color: dialog.tint }
                    contentItem: Text {
                        text: confirmButton.text
                        font: confirmButton.font
                        color: dialog.action === "kick" ? "#000000" : "#FFFFFF"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        const action = dialog.action
                        const name = dialog.username
                        const label = dialog.actionName
                        ProfileActions.moderate(dialog.serverId, dialog.userId, action).then(
                            () => SnackBars.showInfo(label.toUpperCase() + " action applied to " + name),
                            error => SnackBars.showComposedError("Failed to " + action + " " + name + ": " + error))
                        dialog.close()
                    }
                }
            }
        }
    }

    Component {
        id: blockDialog
        ThemedDialog {
            id: confirm
            objectName: "userBlockDialog"
            property string userId
            property string username
            title: "Block " + username + "?"
            width: Math.min(360, (parent ? parent.width : 360) - 48)
            FriendsStateRef { id: blockFriends }
            Text {
                width: confirm.availableWidth
                text: "They will no longer be able to message you or see your profile."
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "userBlockCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: confirm.close()
                }
                DangerButton {
                    objectName: "userBlockConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Block"
                    onClicked: {
                        const friends = blockFriends.notifier
                        if (friends !== null)
                            friends.block(confirm.userId, confirm.username).then(
                                text => SnackBars.showInfo(text), error => SnackBars.showComposedError(error))
                        confirm.close()
                    }
                }
            }
        }
    }
}

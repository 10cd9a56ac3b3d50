pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// One user's profile as a dialog at most 460 wide: the avatar with its
// status, the name with the tag and its copy button, the status row, the
// badges, the friend button, "Message", "Call" and "More options" (invite to
// a server, block, report) for another user
// or "Edit Profile" for oneself, the "about me" text, what they do in voice
// and, opened from a server, their roles there.
ThemedDialog {
    id: panel
    objectName: "UserProfilePanel"
    property string userId
    property string username
    property string avatarUrl
    property string serverId
    property var memberRoleIds: []
    signal editProfileRequested()

    width: Math.min(460, (parent ? parent.width : 460) - 48)
    topPadding: 0
    header: null

    UserProfileModel {
        id: profile
        userId: panel.userId
        username: panel.username
        avatarUrl: panel.avatarUrl
        serverId: panel.serverId
        memberRoleIds: panel.memberRoleIds
    }
    FriendsStateRef { id: friendsRef }
    ChannelsStateRef { id: channelsRef }
    MobileChatOpenRef { id: chatOpenRef }

    function statusColor(status: string): color {
        return status === "online" ? "#4CAF50" : status === "away" ? "#F59E0B"
             : status === "busy" ? "#EF4444" : "#9E9E9E"
    }
    function copyTag() {
        TextClipboard.setText(profile.displayName + "#" + profile.discriminator)
        SnackBars.showInfo("Tag copied", 1000)
    }
    // The friend button: unfriend a friend, else send a request.
    function friendAction() {
        const friends = friendsRef.notifier
        const wasFriend = profile.isFriend
        close()
        if (friends === null)
            return
        if (wasFriend)
            friends.unfriend(userId)
        else
            friends.sendRequest(userId)
    }
    function message() {
        const friends = friendsRef.notifier
        const channels = channelsRef.notifier
        const chatOpen = chatOpenRef.notifier
        const known = profile.dmChannelId
        close()
        if (friends === null)
            return
        friends.openDm(userId, known).then(channelId => {
            if (channels !== null)
                channels.selectChannel(channelId)
            if (chatOpen !== null)
                chatOpen.request(channelId)
        }, () => SnackBars.showComposedError("Could not open DM.", 4000))
    }
    function report() {
        const host = panel.parent
        const id = userId
        const name = username
        close()
        PeopleViews.showReportDialog(host, id, name)
    }
    function confirmBlock() {
        const dialog = blockDialog.createObject(panel.parent, {destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function block() {
        const friends = friendsRef.notifier
        close()
        if (friends !== null)
            friends.block(userId, username).then(text => SnackBars.showInfo(text),
                                                 error => SnackBars.showComposedError(error))
    }

    Component {
        id: blockDialog
        ThemedDialog {
            id: confirm
            objectName: "blockConfirmDialog"
            title: "Block " + panel.username + "?"
            width: Math.min(360, (parent ? parent.width : 360) - 48)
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
                    objectName: "blockCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: confirm.close()
                }
                DangerButton {
                    objectName: "blockConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Block"
                    onClicked: {
                        confirm.close()
                        panel.block()
                    }
                }
            }
        }
    }

    // "More options": over everything, under the button (above it near the
    // bottom); "Invite to server" switches to the servers the user may be
    // invited to.
    Popup {
        id: moreLayer
        objectName: "profileMoreLayer"
        property bool showServers: false
        property rect button
        parent: T.Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape
        background: null
        onAboutToShow: showServers = false

        MouseArea {
            objectName: "profileMoreBarrier"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: moreLayer.close()
        }
        Rectangle {
            id: moreMenu
            objectName: "profileMoreMenu"
            readonly property point corner: ProfileActions.moreMenuPlacement(moreLayer.button,
                                                                              Qt.size(moreLayer.width, moreLayer.height))
            x: corner.x
            y: corner.y
            width: 200
            height: moreColumn.implicitHeight + 16
            radius: 20
            color: Theme.colors.surfaceContainerHigh
            border.width: 1
            border.color: Theme.alpha(Theme.colors.outline, 40)
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
            Column {
                id: moreColumn
                x: 8
                y: 8
                width: parent.width - 16
                MoreEntry {
                    objectName: "profileInvite"
                    visible: !moreLayer.showServers && profile.invitableServers.count > 0
                    iconName: "insert-link-symbolic"
                    text: "Invite to server"
                    trailingIcon: "go-next-symbolic"
                    onClicked: moreLayer.showServers = true
                }
                MoreEntry {
                    objectName: "profileInviteBack"
                    visible: moreLayer.showServers
                    iconName: "back"
                    text: "Invite to server"
                    onClicked: moreLayer.showServers = false
                }
                Rectangle { width: parent.width; height: 9; color: "transparent"
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: parent.width; height: 1; color: Theme.colors.outlineVariant } }
                MoreEntry {
                    objectName: "profileBlock"
                    visible: !moreLayer.showServers
                    iconName: "action-unavailable-symbolic"
                    text: "Block"
                    tint: Theme.colors.error
                    onClicked: {
                        moreLayer.close()
                        panel.confirmBlock()
                    }
                }
                MoreEntry {
                    objectName: "profileReport"
                    visible: !moreLayer.showServers
                    iconName: "emblem-important-symbolic"
                    text: "Report"
                    iconTint: "#FF9800"
                    onClicked: {
                        moreLayer.close()
                        panel.report()
                    }
                }
                Repeater {
                    model: moreLayer.showServers ? profile.invitableServers : null
                    MoreEntry {
                        required property string key
                        required property string label
                        objectName: "profileInviteServer"
                        iconName: "people"
                        text: label
                        onClicked: {
                            moreLayer.close()
                            panel.invite(key, label)
                        }
                    }
                }
            }
        }
    }

    component MoreEntry: ItemDelegate {
        id: moreEntry
        property string iconName
        property string trailingIcon
        property color tint: Theme.colors.onSurface
        property color iconTint: tint === Theme.colors.onSurface ? Theme.colors.onSurfaceVariant : tint
        width: parent ? parent.width : 184
        height: visible ? 40 : 0
        leftPadding: 12
        rightPadding: 12
        background: Rectangle {
            radius: 12
            color: moreEntry.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: moreEntry.iconName
                color: moreEntry.iconTint
            }
            Text {
                Layout.fillWidth: true
                text: moreEntry.text
                elide: Text.ElideRight
                color: moreEntry.tint
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            ThemeIcon {
                visible: moreEntry.trailingIcon.length > 0
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: moreEntry.trailingIcon
                color: Theme.colors.onSurfaceVariant
            }
        }
    }

    function showMoreMenu() {
        const topLeft = moreButton.mapToItem(moreLayer.parent, 0, 0)
        moreLayer.button = Qt.rect(topLeft.x, topLeft.y, moreButton.width, moreButton.height)
        moreLayer.open()
    }
    // Sends the invite over the direct message; the panel stays open.
    function invite(serverId: string, serverName: string) {
        ProfileActions.inviteToServer(serverId, serverName, userId, username, profile.dmChannelId).then(outcome => {
            if (outcome.sent)
                SnackBars.showInfo(outcome.text)
            else if (outcome.durationMs > 0)
                SnackBars.showComposedError(outcome.text, outcome.durationMs)
            else
                SnackBars.showComposedError(outcome.text)
        }, error => SnackBars.showComposedError("Could not send invite: " + error))
    }
    function call() {
        const known = profile.dmChannelId
        const id = userId
        const name = username
        close()
        ProfileActions.call(id, name, known).then(outcome => {
            if (outcome.kind === "channelFailed")
                SnackBars.showComposedError("Could not start call: " + outcome.text)
            else if (outcome.kind === "refused")
                SnackBars.showComposedError("Could not start call.", 4000)
            else if (outcome.kind === "calling")
                SnackBars.showInfo(outcome.text)
        }, error => SnackBars.showComposedError("Could not start call: " + error))
    }

    Flickable {
        implicitWidth: panel.availableWidth
        implicitHeight: Math.min(column.implicitHeight, (panel.parent ? panel.parent.height : 640) - 96)
        width: panel.availableWidth
        height: implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10

            Item { Layout.preferredHeight: 16 }
            Item {
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                UserAvatar {
                    size: 56
                    rounding: 20
                    avatarUrl: profile.shownAvatarUrl
                    name: profile.displayName
                }
                Rectangle {
                    objectName: "profileStatusDot"
                    visible: profile.status.length > 0
                    x: 56 - 14 + 2
                    y: 56 - 14 + 2
                    width: 19
                    height: 19
                    radius: 9.5
                    color: Theme.colors.surfaceContainerHigh
                    Rectangle {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        radius: 7
                        color: panel.statusColor(profile.status)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "profileUsername"
                    Layout.maximumWidth: column.width - 80
                    text: profile.displayName
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.weight: 700
                }
                Text {
                    objectName: "profileTag"
                    visible: profile.discriminator.length > 0
                    text: "#" + profile.discriminator
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                }
                LoadingIconButton {
                    objectName: "profileCopyTag"
                    visible: profile.discriminator.length > 0
                    iconName: "copy"
                    tooltip: "Copy tag"
                    asyncAction: () => panel.copyTag()
                }
                Item { Layout.fillWidth: true }
            }
            Row {
                objectName: "profileStatusRow"
                visible: profile.status.length > 0
                spacing: 6
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: panel.statusColor(profile.status)
                }
                Text {
                    objectName: "profileStatusLabel"
                    text: profile.statusLabel
                    color: panel.statusColor(profile.status)
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: 600
                }
            }
            Flow {
                Layout.fillWidth: true
                visible: profile.badges.count > 0
                spacing: 6
                Repeater {
                    model: profile.badges
                    Rectangle {
                        id: chip
                        required property string label
                        required property string icon
                        required property string chipColor
                        required property string tooltip
                        objectName: "profileBadge"
                        width: chipRow.implicitWidth + 16
                        height: 26
                        radius: 13
                        color: Theme.alpha(chip.chipColor, 15)
                        border.width: 1
                        border.color: Theme.alpha(chip.chipColor, 40)
                        HoverHandler { id: chipHover }
                        ToolTip.visible: chipHover.hovered
                        ToolTip.text: chip.tooltip
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            ThemeIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14
                                height: 14
                                name: chip.icon
                                color: chip.chipColor
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.label
                                color: chip.chipColor
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: 600
                            }
                        }
                    }
                }
            }
            RowLayout {
                objectName: "profileActions"
                visible: !profile.isSelf
                Layout.fillWidth: true
                spacing: 8
                LoadingIconButton {
                    objectName: "profileFriendButton"
                    iconName: profile.friendButton === "unfriend" ? "user-trash-symbolic"
                            : profile.friendButton === "sent" ? "user-status-pending-symbolic"
                            : "person-add"
                    tooltip: profile.friendButton === "unfriend" ? "Unfriend"
                           : profile.friendButton === "sent" ? "Friend request sent" : "Add Friend"
                    iconColor: profile.friendButton === "sent" ? Theme.alpha(Theme.colors.onSurfaceVariant, 50)
                                                              : Theme.colors.onSurfaceVariant
                    asyncAction: profile.friendButton === "sent" ? null : () => panel.friendAction()
                }
                ThemedButton {
                    objectName: "profileMessage"
                    Layout.fillWidth: true
                    kind: "tonal"
                    text: "Message"
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: panel.message()
                }
                LoadingIconButton {
                    objectName: "profileCall"
                    iconName: "call"
                    tooltip: "Call"
                    asyncAction: () => panel.call()
                }
                LoadingIconButton {
                    id: moreButton
                    objectName: "profileMore"
                    iconName: "more"
                    tooltip: "More options"
                    asyncAction: () => panel.showMoreMenu()
                }
            }
            ThemedButton {
                objectName: "profileEdit"
                visible: profile.isSelf
                Layout.fillWidth: true
                kind: "tonal"
                text: "Edit Profile"
                onClicked: {
                    panel.close()
                    panel.editProfileRequested()
                    PeopleViews.requestSettings("myAccount")
                }
            }
            Text {
                visible: profile.description.length > 0 || profile.showBioHint
                text: "ABOUT ME"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 700
                font.letterSpacing: 0.6
            }
            TextEdit {
                objectName: "profileBio"
                visible: profile.description.length > 0
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: profile.description
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            Text {
                objectName: "profileBioHint"
                visible: profile.showBioHint
                text: "Add a description in profile settings."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.italic: true
            }
            Rectangle {
                visible: profile.voiceChannel.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.colors.outlineVariant
            }
            Text {
                visible: profile.voiceChannel.length > 0
                text: "ACTIVITY"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 700
            }
            Rectangle {
                visible: profile.voiceChannel.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                radius: 12
                color: Theme.alpha(Theme.colors.primary, 10)
                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    ThemeIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        name: "audio-input-microphone-symbolic"
                        color: Theme.colors.primary
                    }
                    Text {
                        objectName: "profileActivity"
                        anchors.verticalCenter: parent.verticalCenter
                        width: column.width - 60
                        text: "In voice · " + profile.voiceChannel
                        elide: Text.ElideRight
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }
            Rectangle {
                visible: profile.rolesStatus === "loading" || (profile.rolesStatus === "list" && profile.roles.count > 0)
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.colors.outlineVariant
            }
            ProgressBar {
                objectName: "profileRolesLoading"
                visible: profile.rolesStatus === "loading"
                Layout.fillWidth: true
                indeterminate: true
            }
            Text {
                visible: profile.rolesStatus === "list" && profile.roles.count > 0
                text: "ROLES"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 700
            }
            Flow {
                visible: profile.rolesStatus === "list" && profile.roles.count > 0
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: profile.roles
                    Rectangle {
                        id: roleChip
                        required property string label
                        required property string chipColor
                        readonly property color tint: roleChip.chipColor.length > 0 ? roleChip.chipColor
                                                                                : Theme.colors.onSurfaceVariant
                        objectName: "profileRole"
                        width: roleText.implicitWidth + 20
                        height: 26
                        radius: 13
                        color: Theme.alpha(roleChip.tint, 12)
                        border.width: 1
                        border.color: Theme.alpha(roleChip.tint, 40)
                        Text {
                            id: roleText
                            objectName: "profileRoleName"
                            anchors.centerIn: parent
                            text: roleChip.label
                            color: roleChip.tint
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: 600
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 8 }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The Members tab: the members behind the search (owner first, then by
// name), each with its role chips and, when the user may act on the member
// (neither the user nor the owner), a menu of "Manage Roles", "Kick" and
// "Ban" as the rights allow. The role dialog's boxes follow each call's
// outcome; kick and ban show no message.
Item {
    id: tab
    property string serverId
    property ServerSettingsModel model
    property ServerSettingsNotifier settings
    property serverPermissions perms
    property bool shown: true
    Component.onDestruction: {
        shown = false
        if (model !== null)
            model.memberQuery = ""
    }
    Component.onCompleted: if (model !== null) model.memberQuery = ""

    function handleAction(action: string, userId: string, username: string) {
        if (action === "roles")
            showRoleDialog(userId, username)
        else if (action === "kick")
            showKickDialog(userId, username, false)
        else if (action === "ban")
            showKickDialog(userId, username, true)
    }
    function showMenu(button: Item, userId: string, username: string): MarluneContextMenu {
        const menu = tileMenu.createObject(tab, {
            entries: ServerSettingsForms.memberMenuEntries(tab.perms),
            destroyOnClose: true
        }) as MarluneContextMenu
        menu.chosen.connect(action => tab.handleAction(action, userId, username))
        const at = button.mapToItem(tab, 0, button.height)
        menu.popup(at.x, at.y)
        return menu
    }
    function showRoleDialog(userId: string, username: string): ThemedDialog {
        const dialog = roleDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            userId: userId,
            username: username,
            held: tab.model !== null ? tab.model.memberRoleIds(userId) : [],
            roles: tab.model !== null ? tab.model.dialogRoles() : []
        }) as ThemedDialog
        dialog.open()
        return dialog
    }
    function showKickDialog(userId: string, username: string, ban: bool): ThemedDialog {
        const dialog = kickDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            userId: userId,
            username: username,
            ban: ban
        }) as ThemedDialog
        dialog.open()
        return dialog
    }

    RowLayout {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(648, tab.width - 48)
        Text {
            objectName: "tabTitle"
            Layout.fillWidth: true
            text: "Members"
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
        }
        ServerSettingsField {
            id: search
            objectName: "memberSearchField"
            Layout.preferredWidth: 200
            placeholderText: "Search..."
            leftPadding: 34
            rightPadding: 30
            onTextChanged: if (tab.model !== null) tab.model.memberQuery = text
            ThemeIcon {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: "system-search-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
            ToolButton {
                objectName: "memberSearchClear"
                visible: search.text.length > 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 28
                implicitHeight: 28
                onClicked: search.clear()
                contentItem: ThemeIcon {
                    width: 16
                    height: 16
                    name: "window-close-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
    }
    Text {
        id: countLine
        objectName: "memberCount"
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.left: header.left
        text: tab.model !== null ? tab.model.memberCountText : ""
        color: Theme.colors.onSurfaceVariant
        font: Theme.text.bodySmall.font
    }

    ListView {
        id: list
        objectName: "memberList"
        anchors.top: countLine.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        reuseItems: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        model: tab.model !== null ? tab.model.members : null
        delegate: Item {
            id: tile
            required property string userId
            required property string username
            required property string avatarUrl
            required property bool isOwner
            required property bool isSelf
            required property var chips
            readonly property var menu: ServerSettingsForms.memberMenu(tab.perms, isSelf, isOwner)
            objectName: "memberTile_" + userId
            width: list.width
            implicitHeight: Math.max(56, tileRow.implicitHeight + 16)
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(600, parent.width - 48)
                height: parent.height
                radius: 14
                color: hover.hovered ? Theme.alpha(Theme.colors.onSurface, 4) : "transparent"
                HoverHandler { id: hover }
                RowLayout {
                    id: tileRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 12
                    anchors.rightMargin: 4
                    spacing: 12
                    UserAvatar {
                        size: 36
                        avatarUrl: tile.avatarUrl
                        name: tile.username
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                objectName: "memberName"
                                text: tile.username
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                                font.weight: 500
                            }
                            ThemeIcon {
                                objectName: "ownerStar"
                                visible: tile.isOwner
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                name: "starred-symbolic"
                                color: "#FFCA28"
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Flow {
                            Layout.fillWidth: true
                            visible: tile.chips.length > 0
                            spacing: 4
                            Repeater {
                                model: tile.chips
                                delegate: Rectangle {
                                    id: chip
                                    required property var modelData
                                    readonly property color tint: modelData.roleColor !== ""
                                                                  ? modelData.roleColor
                                                                  : Theme.colors.onSurfaceVariant
                                    objectName: "roleChip"
                                    property string text: modelData.name
                                    width: chipText.implicitWidth + 14
                                    height: chipText.implicitHeight + 4
                                    radius: 10
                                    color: Theme.alpha(tint, 15)
                                    border.width: 1
                                    border.color: Theme.alpha(tint, 40)
                                    Text {
                                        id: chipText
                                        anchors.centerIn: parent
                                        text: chip.modelData.name
                                        color: chip.tint
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 11
                                        font.weight: 500
                                    }
                                }
                            }
                        }
                    }
                    RoundButton {
                        id: menuButton
                        objectName: "memberMenuButton"
                        visible: tile.menu.shown
                        flat: true
                        implicitWidth: 36
                        implicitHeight: 36
                        onClicked: tab.showMenu(menuButton, tile.userId, tile.username)
                        contentItem: ThemeIcon {
                            name: "view-more-symbolic"
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }

    Component {
        id: tileMenu
        MarluneContextMenu { objectName: "memberMenu" }
    }

    Component {
        id: roleDialog
        ThemedDialog {
            id: dialog
            objectName: "memberRolesDialog"
            property string userId
            property string username
            property var held: []
            property var roles: []
            title: "Roles for " + username
            width: 300 + 48
            // The box changes only when the call went through.
            function toggle(roleId: string, on: bool) {
                if (tab.settings === null)
                    return
                const answer = on ? tab.settings.giveRole(tab.serverId, userId, roleId)
                                  : tab.settings.takeRole(tab.serverId, userId, roleId)
                answer.then(ok => {
                    if (!ok || !dialog.visible)
                        return
                    const next = dialog.held.filter(id => id !== roleId)
                    if (on)
                        next.push(roleId)
                    dialog.held = next
                })
            }
            ColumnLayout {
                width: dialog.availableWidth
                spacing: 2
                Repeater {
                    model: dialog.roles
                    delegate: RowLayout {
                        id: roleRow
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 8
                        Rectangle {
                            visible: roleRow.modelData.roleColor !== ""
                            width: 12
                            height: 12
                            radius: 6
                            color: roleRow.modelData.roleColor !== "" ? roleRow.modelData.roleColor
                                                                      : "transparent"
                        }
                        Text {
                            Layout.fillWidth: true
                            text: roleRow.modelData.name
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                        ThemedCheckBox {
                            objectName: "memberRoleBox_" + roleRow.modelData.roleId
                            checked: dialog.held.indexOf(roleRow.modelData.roleId) >= 0
                            onToggled: {
                                const wanted = checked
                                checked = Qt.binding(() => dialog.held.indexOf(
                                                         roleRow.modelData.roleId) >= 0)
                                dialog.toggle(roleRow.modelData.roleId, wanted)
                            }
                        }
                    }
                }
            }
            footer: RowLayout {
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "memberRolesDone"
                    kind: "text"
                    text: "Done"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    onClicked: dialog.close()
                }
            }
        }
    }

    Component {
        id: kickDialog
        ThemedDialog {
            id: dialog
            objectName: ban ? "banDialog" : "kickDialog"
            property string userId
            property string username
            property bool ban: false
            title: (ban ? "Ban " : "Kick ") + username + "?"
            onOpened: reason.forceActiveFocus()
            function confirm() {
                const text = reason.text
                dialog.close()
                if (tab.settings === null)
                    return
                if (ban)
                    tab.settings.ban(tab.serverId, userId, text)
                else
                    tab.settings.kick(tab.serverId, userId, text)
            }
            ColumnLayout {
                width: dialog.availableWidth
                spacing: 10
                Text {
                    visible: dialog.ban
                    Layout.fillWidth: true
                    text: "This user will be permanently banned from the server."
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                ServerSettingsField {
                    id: reason
                    objectName: "reasonField"
                    Layout.fillWidth: true
                    placeholderText: "Reason (optional)"
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "kickCancel"
                    kind: "text"
                    text: "Cancel"
                    Layout.bottomMargin: 16
                    onClicked: dialog.close()
                }
                DangerButton {
                    objectName: "kickConfirm"
                    text: dialog.ban ? "Ban" : "Kick"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    onClicked: dialog.confirm()
                }
            }
        }
    }
}

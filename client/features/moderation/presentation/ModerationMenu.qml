pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The moderation menu on a message's author (`PeopleViews.showModerationMenu`):
// a transparent layer over the window whose tap closes it, and the menu with
// its top-left corner at `position`. Administrators and moderators see
// "Mute User", "Kick from Channel" and "Ban User" (in a server's channel),
// administrators also "Change Role"; nobody sees anything on their own
// message. Each row leads through its dialog to one request; a success
// closes the menu, a failure shows the error and keeps it open.
Popup {
    id: modMenu
    objectName: "moderationLayer"
    property string userId
    property string username
    property string channelId
    property point position

    // The whole window, in the overlay: the barrier below catches taps outside the menu.
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: false
    dim: false
    closePolicy: Popup.CloseOnEscape
    background: null

    readonly property var liveness: ({ alive: true })
    Component.onDestruction: liveness.alive = false
    onClosed: liveness.alive = false

    ModerationMenuModel {
        id: model
        userId: modMenu.userId
        channelId: modMenu.channelId
    }

    // Runs a request; the outcome is shown when it returns, the menu closed on
    // success. Kick and ban report in a plain snack bar, mute and role in the
    // success one.
    function report(answer: var, success: string, plain: bool) {
        const live = liveness
        answer.then(() => {
            if (plain)
                SnackBars.showInfo(success)
            else
                SnackBars.showSuccess(success)
            if (live.alive)
                modMenu.close()
        }, error => SnackBars.showError(error))
    }
    function confirm(action: string) {
        const dialog = confirmDialog.createObject(modMenu.parent,
                                                  {action: action, destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function execute(action: string) {
        if (action === "kick")
            report(model.kick("Kicked by moderator"), "Kicked " + username + " from channel", true)
        else
            report(model.ban("Banned by moderator"), "Banned " + username, true)
    }
    function showMuteDialog() {
        const dialog = muteDialog.createObject(modMenu.parent,
                                               {destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function mute(seconds: real) {
        report(model.mute("Muted by moderator", seconds), "Muted " + username, false)
    }
    function showRoleDialog() {
        const dialog = roleDialog.createObject(modMenu.parent,
                                               {destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function changeRole(role: int) {
        report(model.changeRole(role), "Changed role for " + username, false)
    }

    component ActionTile: ItemDelegate {
        id: tile
        property string iconName
        property string title
        property string explanation
        property color tint
        width: 260
        height: 56
        leftPadding: 16
        rightPadding: 16
        background: Rectangle {
            radius: 12
            color: tile.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            ThemeIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: tile.iconName
                color: tile.tint
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "moderationRowTitle"
                    text: tile.title
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                }
                Text {
                    Layout.fillWidth: true
                    text: tile.explanation
                    elide: Text.ElideRight
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                }
            }
        }
    }

    MouseArea {
        objectName: "moderationBarrier"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: modMenu.close()
    }

    Rectangle {
        id: menu
        objectName: "moderationMenu"
        visible: model.rows.length > 0
        x: modMenu.position.x
        y: modMenu.position.y
        width: 276
        height: column.implicitHeight + 16
        radius: 16
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
        // Taps on the menu stay on the menu.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: column
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 0
            RowLayout {
                Layout.leftMargin: 8
                Layout.preferredHeight: 40
                spacing: 8
                ThemeIcon {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    name: "security-high-symbolic"
                    color: Theme.colors.primary
                }
                Text {
                    text: "Moderation"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 700
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.colors.outlineVariant }
            ActionTile {
                objectName: "muteUserRow"
                visible: model.showsMute
                iconName: "microphone-disabled-symbolic"
                title: "Mute User"
                explanation: "Prevent from sending messages"
                tint: "#FF9800"
                onClicked: modMenu.showMuteDialog()
            }
            ActionTile {
                objectName: "kickUserRow"
                visible: model.showsKick
                iconName: "system-log-out-symbolic"
                title: "Kick from Channel"
                explanation: "Remove from this channel"
                tint: "#FFC107"
                onClicked: modMenu.confirm("kick")
            }
            ActionTile {
                objectName: "banUserRow"
                visible: model.showsBan
                iconName: "action-unavailable-symbolic"
                title: "Ban User"
                explanation: "Permanently ban from server"
                tint: "#F44336"
                onClicked: modMenu.confirm("ban")
            }
            Rectangle {
                objectName: "moderationDivider"
                visible: model.showsRole && model.rows.length > 1
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.colors.outlineVariant
            }
            ActionTile {
                objectName: "changeRoleRow"
                visible: model.showsRole
                iconName: "system-users-symbolic"
                title: "Change Role"
                explanation: "Modify user permissions"
                tint: "#2196F3"
                onClicked: modMenu.showRoleDialog()
            }
        }
    }

    Component {
        id: confirmDialog
        ThemedDialog {
            id: dialog
            objectName: "moderationConfirmDialog"
            property string action
            title: (action === "kick" ? "Kick " : "Ban ") + modMenu.username + "?"
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            Text {
                width: dialog.availableWidth
                text: dialog.action === "kick" ? "They will be removed from this channel but can rejoin."
                                               : "They will be permanently banned and cannot rejoin."
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "moderationCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                DangerButton {
                    objectName: "moderationConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Confirm"
                    onClicked: {
                        dialog.close()
                        modMenu.execute(dialog.action)
                    }
                }
            }
        }
    }

    Component {
        id: muteDialog
        ThemedDialog {
            id: dialog
            objectName: "muteDurationDialog"
            property int selected: 1
            readonly property var durations: model.muteDurations()
            title: "Mute " + modMenu.username + "?"
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            ColumnLayout {
                width: dialog.availableWidth
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: "They will not be able to send messages in this server."
                    wrapMode: Text.Wrap
                    color: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodyMedium.font
                }
                Text {
                    Layout.topMargin: 8
                    text: "Duration"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: 600
                }
                Repeater {
                    model: dialog.durations
                    RadioButton {
                        required property var modelData
                        required property int index
                        objectName: "muteDuration_" + index
                        text: modelData.label
                        checkable: false
                        checked: dialog.selected === index
                        onClicked: dialog.selected = index
                        font.family: Theme.fontFamily
                        palette.windowText: Theme.colors.onSurface
                    }
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "muteCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    objectName: "muteConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Mute"
                    onClicked: {
                        const seconds = dialog.durations[dialog.selected].seconds
                        dialog.close()
                        modMenu.mute(seconds)
                    }
                    background: Rectangle { radius: height / 2; color: "#FF9800" }
                }
            }
        }
    }

    Component {
        id: roleDialog
        ThemedDialog {
            id: dialog
            objectName: "roleChangeDialog"
            property int selected: 0
            readonly property var choices: model.roleChoices()
            title: "Change Role for " + modMenu.username
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            ColumnLayout {
                width: dialog.availableWidth
                spacing: 4
                Repeater {
                    model: dialog.choices
                    RadioButton {
                        id: choice
                        required property var modelData
                        required property int index
                        objectName: "roleChoice_" + index
                        text: modelData.title
                        checkable: false
                        checked: dialog.selected === index
                        onClicked: dialog.selected = index
                        contentItem: Row {
                            leftPadding: 32
                            spacing: 10
                            ThemeIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                name: "avatar-default-symbolic"
                                color: choice.index === 0 ? "#9E9E9E" : choice.index === 1 ? "#2196F3" : "#F44336"
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                Text {
                                    objectName: "roleChoiceTitle"
                                    text: choice.modelData.title
                                    color: Theme.colors.onSurface
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                    font.weight: 700
                                }
                                Text {
                                    text: choice.modelData.explanation
                                    color: Theme.colors.onSurfaceVariant
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "roleCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    objectName: "roleSave"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Save"
                    onClicked: {
                        const role = dialog.selected
                        dialog.close()
                        modMenu.changeRole(role)
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The Bans tab (`kind` "bans") or the Mutes tab ("mutes"): the entries loaded
// with the page, each with its reason, its time line and a lift button that
// asks first; the outcome shows in a snack bar while the tile is still there.
Item {
    id: tab
    property string kind: "bans"
    property string serverId
    property ServerSettingsModel model
    property ServerSettingsNotifier settings
    readonly property bool bans: kind === "bans"
    readonly property color tint: bans ? Theme.colors.error : "#FF9800"
    readonly property var entries: model === null ? null : bans ? model.bans : model.mutes
    readonly property int count: entries !== null ? entries.count : 0

    function confirmLift(userId: string, username: string, liveness: var): ServerConfirmDialog {
        const dialog = confirmDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            title: (bans ? "Unban " : "Unmute ") + username + "?",
            text: bans ? "This user will be able to rejoin the server."
                       : "This user will be able to send messages again.",
            confirmLabel: bans ? "Unban" : "Unmute"
        }) as ServerConfirmDialog
        const wasBans = bans
        dialog.confirmed.connect(() => {
            if (tab.settings === null)
                return
            const answer = wasBans ? tab.settings.unban(tab.serverId, userId)
                                   : tab.settings.unmute(tab.serverId, userId)
            answer.then(ok => {
                if (!liveness.alive)
                    return
                if (ok)
                    SnackBars.showSuccess(username + (wasBans ? " has been unbanned"
                                                              : " has been unmuted"))
                else
                    SnackBars.showComposedError(wasBans ? "Failed to unban user"
                                                        : "Failed to unmute user")
            })
        })
        dialog.open()
        return dialog
    }

    ColumnLayout {
        objectName: "sanctionsEmpty"
        visible: tab.count === 0
        anchors.centerIn: parent
        spacing: 0
        ThemeIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            name: tab.bans ? "action-unavailable-symbolic" : "audio-volume-muted-symbolic"
            color: Theme.alpha(Theme.colors.onSurfaceVariant, 30)
        }
        Text {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: tab.bans ? "No banned users" : "No muted users"
            color: Theme.colors.onSurface
            font: Theme.text.titleMedium.font
        }
        Text {
            objectName: "emptyText"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: tab.bans ? "Banned members will appear here" : "Muted members will appear here"
            color: Theme.colors.onSurfaceVariant
            font: Theme.text.bodySmall.font
        }
    }

    Text {
        id: title
        objectName: "tabTitle"
        visible: tab.count > 0
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(600, tab.width - 48)
        text: tab.bans ? "Bans" : "Mutes"
        color: Theme.colors.onSurface
        font: Theme.text.titleLarge.font
    }

    ListView {
        id: list
        objectName: "sanctionList"
        visible: tab.count > 0
        anchors.top: title.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: tab.entries
        delegate: Item {
            id: tile
            required property string userId
            required property string username
            required property string avatarUrl
            required property string reason
            required property string timeLine
            readonly property var liveness: ({ alive: true })
            Component.onDestruction: liveness.alive = false
            objectName: "sanctionTile_" + userId
            width: list.width
            implicitHeight: tileRow.implicitHeight + 24
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(600, parent.width - 48)
                height: parent.height
                radius: 16
                color: Theme.colors.surfaceContainerHigh
                RowLayout {
                    id: tileRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12
                    UserAvatar {
                        size: 36
                        avatarUrl: tile.avatarUrl
                        name: tile.username
                        color: tab.bans ? Theme.colors.errorContainer : Theme.alpha(tab.tint, 20)
                        letterColor: tab.bans ? Theme.colors.onErrorContainer : tab.tint
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "sanctionName"
                            Layout.fillWidth: true
                            text: tile.username
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                            font.weight: 500
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "sanctionReason"
                            visible: tile.reason.length > 0
                            Layout.fillWidth: true
                            text: tile.reason
                            color: Theme.colors.onSurfaceVariant
                            font: Theme.text.bodySmall.font
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "sanctionTime"
                            Layout.fillWidth: true
                            text: tile.timeLine
                            color: Theme.alpha(Theme.colors.onSurfaceVariant, 60)
                            font: Theme.text.bodySmall.font
                        }
                    }
                    Button {
                        id: lift
                        objectName: "liftButton"
                        text: tab.bans ? "Unban" : "Unmute"
                        onClicked: tab.confirmLift(tile.userId, tile.username, tile.liveness)
                        leftPadding: 16
                        rightPadding: 16
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                        background: Rectangle {
                            implicitHeight: 36
                            radius: height / 2
                            color: lift.hovered ? Theme.alpha(tab.tint, 8) : "transparent"
                            border.width: 1
                            border.color: Theme.alpha(tab.tint, 50)
                        }
                        contentItem: Text {
                            text: lift.text
                            font: lift.font
                            color: tab.tint
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }

    Component { id: confirmDialog; ServerConfirmDialog {} }
}

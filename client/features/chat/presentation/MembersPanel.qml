pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The members of a channel: "Members" with a count, then the server's
// members as the server returned them (a direct message: its member ids),
// or a spinner, "Failed to load members" or "No members yet". A tap opens
// the member's profile; a secondary press asks for the user menu.
Item {
    id: panel
    objectName: "membersPanel"
    property string channelId
    signal userMenuRequested(string userId, string name, string avatarUrl, point globalPos)

    readonly property MembersPanelModel model: MembersPanelModel { channelId: panel.channelId }

    implicitHeight: 400

    function openProfile(userId: string, name: string, avatarUrl: string) {
        const profile = profilePanel.createObject(EncryptionViews.hostFor(panel), {
            userId: userId, username: name, avatarUrl: avatarUrl, destroyOnClose: true}) as UserProfilePanel
        profile.open()
    }
    Component { id: profilePanel; UserProfilePanel {} }

    Row {
        id: header
        x: 16
        y: 12
        width: parent.width - 32
        height: 32
        spacing: 8
        ThemeIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: "people"
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: header.width - 28 - badge.width - 16
            text: "Members"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: 700
        }
        Rectangle {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(24, badgeText.implicitWidth + 12)
            height: 22
            radius: 11
            color: Theme.colors.primaryContainer
            Text {
                id: badgeText
                objectName: "membersBadge"
                anchors.centerIn: parent
                text: String(panel.model.badge)
                color: Theme.colors.onPrimaryContainer
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: 700
            }
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        anchors.topMargin: 8
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }

    Item {
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        BusyIndicator {
            objectName: "membersLoading"
            anchors.centerIn: parent
            visible: panel.model.status === "loading"
            running: visible
        }
        Text {
            objectName: "membersFailed"
            anchors.centerIn: parent
            visible: panel.model.status === "failed"
            text: "Failed to load members"
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        Column {
            anchors.centerIn: parent
            visible: panel.model.status === "empty"
            spacing: 8
            ThemeIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 40
                name: "avatar-default-symbolic"
                color: Theme.colors.outlineVariant
            }
            Text {
                objectName: "membersEmpty"
                text: "No members yet"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
        ListView {
            id: list
            anchors.fill: parent
            visible: panel.model.status === "list"
            clip: true
            model: panel.model.rows
            delegate: ItemDelegate {
                id: tile
                required property string userId
                required property string username
                required property string avatarUrl
                required property string description
                objectName: "memberTile"
                width: list.width
                height: description.length > 0 ? 56 : 48
                hoverEnabled: true
                background: Rectangle {
                    color: tile.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
                contentItem: Row {
                    spacing: 12
                    leftPadding: 8
                    UserAvatar {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 32
                        avatarUrl: tile.avatarUrl
                        name: tile.username
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: tile.width - 80
                        Text {
                            objectName: "memberName"
                            width: parent.width
                            text: tile.username
                            elide: Text.ElideRight
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        Text {
                            objectName: "memberDescription"
                            visible: tile.description.length > 0
                            width: parent.width
                            text: tile.description
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
                onClicked: panel.openProfile(tile.userId, tile.username, tile.avatarUrl)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (eventPoint, button) => panel.userMenuRequested(
                                  tile.userId, tile.username, tile.avatarUrl,
                                  tile.mapToGlobal(eventPoint.position))
                }
            }
        }
    }
}

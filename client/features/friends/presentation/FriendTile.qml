pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One friend row of the friends panel: the avatar with its status dot, the
// name with the close-friend star and the mood, the description (else the
// status) and "Message". A tap or "Message" asks for the direct message; a
// secondary press asks for the user menu at the pointer.
Rectangle {
    id: tile
    required property var row
    signal openRequested(string userId)
    signal menuRequested(string userId, string username, string avatarUrl, point windowPos)
    objectName: "friendTile"
    height: 64
    color: tap.hovered ? Theme.alpha(Theme.colors.onSurface, 5) : "transparent"
    radius: 12

    // A 12-pixel status dot ringed 2 px in the surface colour.
    component StatusDot: Rectangle {
        id: dot
        property string status
        property string statusText
        width: 16
        height: 16
        radius: 8
        color: Theme.colors.surface
        Accessible.name: statusText
        Rectangle {
            objectName: "statusDot"
            anchors.centerIn: parent
            width: 12
            height: 12
            radius: 6
            color: dot.status === "online" ? "#4CAF50" : dot.status === "away" ? "#F59E0B"
                 : dot.status === "busy" ? "#EF4444" : "#9E9E9E"
        }
    }

    HoverHandler { id: tap }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: tile.openRequested(tile.row.userId)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => tile.menuRequested(
            tile.row.userId, tile.row.username, tile.row.avatarUrl,
            tile.mapToItem(null, eventPoint.position))
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        Item {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            UserAvatar {
                size: 40
                rounding: 20
                avatarUrl: tile.row.avatarUrl
                name: tile.row.username
            }
            StatusDot {
                x: 40 - 14
                y: 40 - 14
                status: tile.row.status
                statusText: tile.row.statusText
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "friendName"
                    Layout.fillWidth: implicitWidth > width
                    Layout.maximumWidth: implicitWidth
                    text: tile.row.username
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 600
                }
                ThemeIcon {
                    objectName: "closeFriendStar"
                    visible: tile.row.isClose
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: "starred-symbolic"
                    color: Theme.colors.primary
                }
                ThemeIcon {
                    objectName: "friendMood"
                    visible: tile.row.mood !== "none"
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: tile.row.mood === "happy" ? "mood-happy"
                        : tile.row.mood === "focused" ? "mood-focused" : "do-not-disturb"
                    color: Theme.colors.secondary
                    HoverHandler { id: moodHover }
                    ToolTip.visible: moodHover.hovered
                    ToolTip.text: tile.row.moodText
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "friendSubtitle"
                Layout.fillWidth: true
                text: tile.row.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        LoadingIconButton {
            objectName: "messageFriendButton"
            iconName: "chat-bubble-outline"
            tooltip: "Message"
            asyncAction: () => tile.openRequested(tile.row.userId)
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One channel or direct-message row: the type icon or the other party's
// avatar with its presence dot, the name (and a direct message's subtitle),
// the muted mark, one badge, a spinner while voice connects here, and the
// voice occupants below. The row's looks follow `selected`, `hovered`,
// `fadedSource` (the channel being held for grouping) and `groupTarget`.
Item {
    id: tile
    property string channelId
    property string name
    property string type
    property bool selected: false
    property bool muted: false
    property int unread: 0
    property int mentions: 0
    property bool deepFocus: false
    property bool connecting: false
    property var occupants: []
    // A direct message's other party.
    property string subtitle
    property string avatarUrl
    property string status
    property bool fadedSource: false
    property bool groupTarget: false
    readonly property bool hovered: hover.hovered
    readonly property int badge: ChannelForms.badgeKind(type, mentions, unread, deepFocus)
    readonly property bool isDm: type === "dm"

    implicitHeight: rowBox.height + occupantColumn.height

    Accessible.role: Accessible.ListItem
    Accessible.name: tile.name
    Accessible.description: tile.type
    Accessible.selectable: true
    Accessible.selected: tile.selected
    opacity: fadedSource ? 0.4 : 1

    HoverHandler { id: hover }

    Rectangle {
        id: rowBox
        objectName: "channelTileBox"
        x: 8
        width: parent.width - 16
        height: tile.isDm ? 44 : 36
        radius: 10
        color: tile.groupTarget ? Theme.alpha(Theme.colors.primary, 30)
             : tile.selected ? Theme.alpha(Theme.colors.primary, 16)
             : tile.hovered ? Theme.alpha(Theme.colors.onSurface, 7) : "transparent"
        border.width: tile.groupTarget ? 2 : 0
        border.color: Theme.colors.primary
        Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 120 } }

        // The selected row's bar.
        Rectangle {
            objectName: "selectedBar"
            visible: tile.selected
            width: 3
            height: parent.height - 12
            anchors.verticalCenter: parent.verticalCenter
            radius: 2
            color: Theme.colors.primary
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 8
            spacing: 8

            // A direct message: the avatar and its presence dot.
            Item {
                visible: tile.isDm
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                UserAvatar {
                    anchors.fill: parent
                    size: 32
                    name: tile.name
                    avatarUrl: tile.avatarUrl
                }
                Rectangle {
                    objectName: "presenceDot"
                    visible: tile.status !== ""
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: -1
                    width: 12
                    height: 12
                    radius: 6
                    border.width: 2
                    border.color: Theme.colors.surfaceContainerLow
                    color: tile.status === "online" ? "#4CAF50"
                         : tile.status === "away" ? "#F59E0B"
                         : tile.status === "busy" ? "#EF4444" : "#9E9E9E"
                }
            }
            ThemeIcon {
                objectName: "channelTypeIcon"
                visible: !tile.isDm
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: ChannelForms.channelTypeIcon(tile.type)
                color: tile.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "channelTileName"
                    Layout.fillWidth: true
                    text: tile.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: tile.muted ? Theme.alpha(Theme.colors.onSurfaceVariant, 60)
                         : tile.selected || tile.unread > 0 ? Theme.colors.onSurface
                         : Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: tile.selected || tile.unread > 0 ? 700 : 400
                }
                Text {
                    objectName: "channelTileSubtitle"
                    visible: tile.isDm
                    Layout.fillWidth: true
                    text: tile.subtitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            ThemeIcon {
                objectName: "mutedMark"
                visible: tile.muted
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "bell-off"
                color: Theme.colors.onSurfaceVariant
            }
            Rectangle {
                objectName: "channelBadge"
                visible: tile.badge !== ChannelForms.NoBadge
                Layout.preferredWidth: Math.max(20, badgeText.implicitWidth + 10)
                Layout.preferredHeight: 18
                radius: 9
                color: tile.badge === ChannelForms.MentionBadge ? Theme.colors.error : Theme.colors.primary
                Text {
                    id: badgeText
                    objectName: "channelBadgeText"
                    anchors.centerIn: parent
                    text: ChannelForms.badgeText(tile.badge === ChannelForms.MentionBadge
                                                 ? tile.mentions : tile.unread)
                    color: tile.badge === ChannelForms.MentionBadge ? Theme.colors.onError
                                                                    : Theme.colors.onPrimary
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: 700
                }
            }
            BusyIndicator {
                objectName: "voiceConnecting"
                visible: tile.connecting
                running: visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
        }
    }

    // The users in a voice or stage channel.
    Column {
        id: occupantColumn
        objectName: "voiceOccupants"
        anchors.top: rowBox.bottom
        x: 40
        width: parent.width - 48
        Repeater {
            model: tile.occupants
            delegate: Item {
                id: occupant
                required property var modelData
                objectName: "voiceOccupant"
                width: occupantColumn.width
                height: 28
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    UserAvatar {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 20
                        name: occupant.modelData.name
                        avatarUrl: occupant.modelData.avatarUrl
                    }
                    Text {
                        objectName: "voiceOccupantName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: occupant.width - 28
                        text: occupant.modelData.name
                        elide: Text.ElideRight
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
}

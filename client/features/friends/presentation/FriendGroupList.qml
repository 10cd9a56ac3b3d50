pragma ComponentBehavior: Bound

import QtQuick
import Marlune

// The friend groups of an Online or All tab over a keyed list of rows:
// section headers, the gap between groups and friend rows. A row's change
// redraws that row alone.
ListView {
    id: groupList
    clip: true
    topMargin: 8
    bottomMargin: 8
    reuseItems: true
    signal openRequested(string userId)
    signal menuRequested(string userId, string username, string avatarUrl, point windowPos)

    // "Close Friends" with a star, "Friends" without; the count after "— ".
    component SectionHeader: Item {
        id: header
        property string label
        property int count
        property bool star: false
        height: 36
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            ThemeIcon {
                visible: header.star
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: "starred-symbolic"
                color: Theme.colors.primary
            }
            Text {
                objectName: "sectionHeaderLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: header.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: 600
            }
            Text {
                objectName: "sectionHeaderCount"
                anchors.verticalCenter: parent.verticalCenter
                text: "— " + header.count
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    delegate: Item {
        id: slot
        required property var model
        required property string kind
        width: groupList.width
        height: kind === "gap" ? 12 : kind === "header" ? 36 : 64
        SectionHeader {
            visible: slot.kind === "header"
            width: slot.width
            label: slot.model.label
            count: slot.model.count
            star: slot.model.key === "header:close"
        }
        FriendTile {
            visible: slot.kind === "friend"
            width: slot.width
            row: slot.model
            onOpenRequested: userId => groupList.openRequested(userId)
            onMenuRequested: (userId, username, avatarUrl, windowPos) =>
                groupList.menuRequested(userId, username, avatarUrl, windowPos)
        }
    }
}

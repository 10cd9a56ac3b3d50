pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Marlune

// One post card: the title, the post's tags, its reply count and how long
// ago it was last active. A tap opens the post.
Rectangle {
    id: tile
    objectName: "forumPostTile"
    required property string postId
    required property string title
    required property list<string> tagNames
    required property string replyLabel
    required property string activityLabel
    signal opened(string postId)

    implicitHeight: content.implicitHeight + 28
    radius: 14
    color: hover.hovered ? Theme.colors.surfaceContainerHigh : Theme.colors.surfaceContainer
    border.width: 1
    border.color: Theme.colors.outlineVariant

    HoverHandler { id: hover }
    TapHandler { onTapped: tile.opened(tile.postId) }

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: tile.width - 28
        spacing: 8
        Text {
            objectName: "forumPostTitle"
            Layout.fillWidth: true
            text: tile.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.text.titleSmall.font.family
            font.pixelSize: Theme.text.titleMedium.font.pixelSize
            font.weight: Font.DemiBold
            color: Theme.colors.onSurface
        }
        Flow {
            visible: tile.tagNames.length > 0
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: tile.tagNames
                delegate: Rectangle {
                    id: pill
                    required property string modelData
                    implicitWidth: pillText.implicitWidth + 16
                    implicitHeight: pillText.implicitHeight + 6
                    radius: height / 2
                    color: Theme.colors.secondaryContainer
                    Text {
                        id: pillText
                        objectName: "forumPostTag"
                        anchors.centerIn: parent
                        text: pill.modelData
                        font: Theme.text.labelSmall.font
                        color: Theme.colors.onSecondaryContainer
                    }
                }
            }
        }
        RowLayout {
            spacing: 6
            ThemeIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "forum"
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "forumPostReplies"
                text: tile.replyLabel
                font: Theme.text.labelMedium.font
                color: Theme.colors.onSurfaceVariant
            }
            ThemeIcon {
                Layout.leftMargin: 8
                implicitWidth: 14
                implicitHeight: 14
                name: "document-open-recent-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "forumPostActivity"
                text: tile.activityLabel
                font: Theme.text.labelMedium.font
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}

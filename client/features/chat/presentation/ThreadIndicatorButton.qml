pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Under a message: one link per thread hung on it, flowing and wrapping; a
// tap opens that thread in the channel's thread panel. Empty without threads.
Flow {
    id: indicator
    objectName: "threadIndicator"
    property string channelId
    property string parentMessageId

    readonly property ThreadIndicatorModel model: ThreadIndicatorModel {
        channelId: indicator.channelId
        parentMessageId: indicator.parentMessageId
    }

    visible: model.shown
    // 4 between lines; each link carries 2 more on its right, so 6 between links.
    spacing: 4

    Repeater {
        model: indicator.model.links
        delegate: Item {
            id: slot
            required property string threadId
            required property string name
            required property string countLabel
            implicitWidth: link.implicitWidth + 2
            implicitHeight: link.implicitHeight
            AbstractButton {
                id: link
                readonly property string threadId: slot.threadId
                readonly property string name: slot.name
                readonly property string countLabel: slot.countLabel
                objectName: "threadLink"
                hoverEnabled: true
                padding: 4
                leftPadding: 8
                rightPadding: 6
                background: Rectangle {
                    radius: 8
                    color: link.hovered ? Theme.colors.surfaceContainerHighest : Theme.colors.surfaceContainerHigh
                }
                contentItem: RowLayout {
                    spacing: 4
                    ThemeIcon {
                        implicitWidth: 14
                        implicitHeight: 14
                        name: "mail-reply-all-symbolic"
                        color: Theme.colors.primary
                    }
                    Text {
                        objectName: "threadLinkName"
                        text: link.name
                        font.family: Theme.text.labelMedium.font.family
                        font.pixelSize: Theme.text.labelMedium.font.pixelSize
                        font.bold: true
                        color: Theme.colors.primary
                    }
                    Text {
                        objectName: "threadLinkCount"
                        text: link.countLabel
                        font: Theme.text.labelSmall.font
                        color: Theme.colors.onSurfaceVariant
                    }
                    ThemeIcon {
                        implicitWidth: 12
                        implicitHeight: 12
                        name: "chevron-right"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                onClicked: indicator.model.open(link.threadId)
            }
        }
    }
}

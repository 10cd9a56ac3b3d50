pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The reaction chips of one message, then the add button, flowing onto
// further lines; nothing at all while the message has no reaction. A chip's
// tap toggles the user's own reaction; the add button asks for the picker.
Flow {
    id: bar
    objectName: "reactionBar"
    property string messageId
    signal addReactionRequested()

    spacing: 4
    visible: model.shown

    readonly property ReactionBarModel model: ReactionBarModel {
        messageId: bar.messageId
    }

    Repeater {
        model: bar.model.chips
        delegate: ReactionChip {
            required property string emoji
            required property int count
            required property bool mine
            required property string tooltip
            required property string imageUrl
            required property string label
            chipEmoji: emoji
            chipCount: count
            chipMine: mine
            chipTooltip: tooltip
            chipImageUrl: imageUrl
            chipLabel: label
            onTapped: bar.model.toggle(emoji)
        }
    }

    // The outlined pill of the same shape, with a plus; made only while the
    // bar shows.
    Repeater {
        model: bar.model.shown ? 1 : 0
        delegate: AbstractButton {
            id: addButton
            objectName: "addReactionButton"
            implicitWidth: 40
            implicitHeight: 28
            hoverEnabled: true
            Accessible.name: "Add reaction"
            background: Rectangle {
                radius: height / 2
                color: addButton.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
                border.width: 1
                border.color: Theme.colors.outlineVariant
            }
            contentItem: Item {
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    name: "add"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            onClicked: bar.addReactionRequested()
        }
    }
}

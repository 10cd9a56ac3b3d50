pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One channel's pinned messages, newest pin first: an elevated card 280 to
// 380 wide and at most 480 high whose list scrolls. A tile closes the popover
// and asks for its message; its pin button unpins.
Item {
    id: popover
    objectName: "pinnedMessagesPopover"
    property string channelId
    signal scrollToMessageRequested(string messageId)
    signal closeRequested()

    readonly property PinnedMessagesModel model: PinnedMessagesModel {
        channelId: popover.channelId
    }

    implicitWidth: Math.max(280, Math.min(380, width > 0 ? width : 340))
    // The header with its 16 px margins, the divider and the list.
    implicitHeight: Math.min(480, header.implicitHeight + 32 + 1 + content.implicitHeight)

    function unpin(messageId: string) {
        model.unpin(messageId).then(() => {}, failure => SnackBars.showError(failure))
    }

    SoftShadow {
        anchors.fill: card
        radius: card.radius
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 20
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
        clip: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                id: header
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 8
                ThemeIcon {
                    implicitWidth: 20
                    implicitHeight: 20
                    name: "view-pin-symbolic"
                    color: Theme.colors.onSurface
                }
                Text {
                    Layout.fillWidth: true
                    text: "Pinned messages"
                    font: Theme.text.titleMedium.font
                    color: Theme.colors.onSurface
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.colors.outlineVariant
            }
            Item {
                id: content
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitHeight: list.count === 0 ? empty.implicitHeight + 32 : list.contentHeight

                Text {
                    id: empty
                    objectName: "pinsEmpty"
                    visible: list.count === 0
                    anchors.centerIn: parent
                    text: "No pinned messages yet."
                    font: Theme.text.bodyMedium.font
                    color: Theme.colors.onSurfaceVariant
                }

                ListView {
                    id: list
                    objectName: "pinsList"
                    anchors.fill: parent
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: popover.model.pins
                    ScrollBar.vertical: ScrollBar {}
                    delegate: PinTile {
                        required property string messageId
                        required property string title
                        required property string subtitle
                        required property int index
                        width: ListView.view.width
                        tileTitle: title
                        tileSubtitle: subtitle
                        showDivider: index > 0
                        onOpened: {
                            popover.closeRequested()
                            popover.scrollToMessageRequested(messageId)
                        }
                        onUnpinRequested: popover.unpin(messageId)
                    }
                }
            }
        }
    }
}

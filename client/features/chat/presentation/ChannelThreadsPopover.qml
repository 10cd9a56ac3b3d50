pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A channel's threads, 360 × 480: the title, a search over the names, and
// the list, a spinner, the load's error card or an empty text. A row opens
// its thread and asks to be closed.
Item {
    id: popover
    objectName: "channelThreadsPopover"
    property string channelId
    signal closeRequested()

    readonly property ChannelThreadsPopoverModel model: ChannelThreadsPopoverModel {
        channelId: popover.channelId
        query: searchField.text
    }

    implicitWidth: 360
    implicitHeight: 480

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
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.bottomMargin: 8
                spacing: 8
                ThemeIcon {
                    implicitWidth: 20
                    implicitHeight: 20
                    name: "mail-reply-all-symbolic"
                    color: Theme.colors.onSurface
                }
                Text {
                    Layout.fillWidth: true
                    text: "Threads"
                    font: Theme.text.titleMedium.font
                    color: Theme.colors.onSurface
                }
            }
            TextField {
                id: searchField
                objectName: "threadsSearchField"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                leftPadding: 36
                placeholderText: "Search threads"
                selectByMouse: true
                color: Theme.colors.onSurface
                placeholderTextColor: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
                background: Rectangle {
                    radius: 12
                    color: Theme.colors.surfaceContainerHighest
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? Theme.colors.primary
                                                          : Theme.colors.outlineVariant
                    ThemeIcon {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 18
                        implicitHeight: 18
                        name: "edit-find-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.colors.outlineVariant
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    objectName: "threadsLoading"
                    visible: popover.model.content === "loading"
                    running: visible
                    anchors.centerIn: parent
                }
                ErrorCard {
                    objectName: "threadsErrorCard"
                    visible: popover.model.content === "error"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    compact: true
                    title: "Could not load threads"
                    message: popover.model.errorText
                    icon: "error-outline"
                }
                Text {
                    objectName: "threadsEmptyText"
                    visible: popover.model.content === "noMatch" || popover.model.content === "noThreads"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: popover.model.content === "noMatch"
                          ? popover.model.noMatchText
                          : "No threads yet. Right-click a message to start one."
                    font: Theme.text.bodyMedium.font
                    color: Theme.colors.onSurfaceVariant
                }
                ListView {
                    id: list
                    objectName: "threadsList"
                    visible: popover.model.content === "list"
                    anchors.fill: parent
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: popover.model.rows
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ItemDelegate {
                        id: row
                        required property string threadId
                        required property string name
                        required property string countLabel
                        objectName: "threadRow"
                        width: ListView.view.width
                        padding: 12
                        leftPadding: 16
                        hoverEnabled: true
                        background: Rectangle {
                            color: row.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            ThemeIcon {
                                implicitWidth: 18
                                implicitHeight: 18
                                name: "mail-reply-all-symbolic"
                                color: Theme.colors.onSurfaceVariant
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    objectName: "threadRowName"
                                    Layout.fillWidth: true
                                    text: row.name
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.family: Theme.text.titleSmall.font.family
                                    font.pixelSize: Theme.text.titleSmall.font.pixelSize
                                    font.bold: true
                                    color: Theme.colors.onSurface
                                }
                                Text {
                                    objectName: "threadRowCount"
                                    text: row.countLabel
                                    font: Theme.text.bodySmall.font
                                    color: Theme.colors.onSurfaceVariant
                                }
                            }
                            ThemeIcon {
                                implicitWidth: 16
                                implicitHeight: 16
                                name: "chevron-right"
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                        onClicked: {
                            popover.model.open(row.threadId)
                            popover.closeRequested()
                        }
                    }
                }
            }
        }
    }
}

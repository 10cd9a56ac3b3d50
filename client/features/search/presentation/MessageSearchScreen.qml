pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Search Messages" for the channel it was opened for: the query field
// (Enter searches), the filter button and sheet, the filter chips, and the
// results (a spinner, the error card, the prompt, no results, or the count
// and the hits, the next page loading at 80 % of the list). A tapped hit
// closes the page with that message.
Item {
    id: page
    objectName: "messageSearchScreen"
    property string channelId
    // The page's result: the tapped hit.
    signal messageChosen(string messageId, string channelId)
    signal closeRequested()

    readonly property MessageSearchModel model: MessageSearchModel {
        openedChannelId: page.channelId
        fieldText: queryField.text
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The app bar: the title, then the field and the filter button.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            RowLayout {
                spacing: 8
                ToolButton {
                    id: backButton
                    objectName: "searchBack"
                    implicitWidth: 36
                    implicitHeight: 36
                    onClicked: page.closeRequested()
                    contentItem: ThemeIcon {
                        name: "back"
                        color: Theme.colors.onSurface
                    }
                    background: Rectangle {
                        radius: 18
                        color: backButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                    }
                }
                Text {
                    text: "Search Messages"
                    font: Theme.text.titleLarge.font
                    color: Theme.colors.onSurface
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: queryField
                    objectName: "searchQueryField"
                    Layout.fillWidth: true
                    rightPadding: 40
                    placeholderText: "Search messages..."
                    Accessible.name: placeholderText
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoPredictiveText
                    color: Theme.colors.onSurface
                    placeholderTextColor: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodyLarge.font
                    onAccepted: page.model.performSearch(queryField.text)
                    background: Rectangle {
                        radius: 20
                        color: "transparent"
                        border.width: queryField.activeFocus ? 2 : 1
                        border.color: queryField.activeFocus ? Theme.colors.primary : Theme.colors.outline
                    }
                    ToolButton {
                        id: trailing
                        objectName: queryField.text.length > 0 ? "searchClear" : "searchIcon"
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 32
                        implicitHeight: 32
                        enabled: queryField.text.length > 0
                        onClicked: {
                            queryField.clear()
                            page.model.clear()
                        }
                        contentItem: ThemeIcon {
                            name: queryField.text.length > 0 ? "close" : "edit-find-symbolic"
                            color: Theme.colors.onSurfaceVariant
                        }
                        background: null
                    }
                }
                ToolButton {
                    id: filterButton
                    objectName: "searchFilterButton"
                    implicitWidth: 40
                    implicitHeight: 40
                    onClicked: sheet.openWith(page.model.channelFilter, page.model.authorFilter)
                    contentItem: ThemeIcon {
                        name: "view-list-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                    background: Rectangle {
                        radius: 20
                        color: filterButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                    }
                }
            }
        }

        // The filters in force.
        Rectangle {
            visible: page.model.channelFilter.length > 0 || page.model.authorFilter.length > 0
            Layout.fillWidth: true
            implicitHeight: chips.implicitHeight + 16
            color: Theme.colors.surfaceContainerLow
            Row {
                id: chips
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: [
                        { label: "Channel Filter", on: page.model.channelFilter.length > 0, channel: true },
                        { label: "Author Filter", on: page.model.authorFilter.length > 0, channel: false }
                    ]
                    delegate: AbstractButton {
                        id: chip
                        required property var modelData
                        objectName: "searchFilterChip"
                        visible: chip.modelData.on
                        padding: 6
                        leftPadding: 12
                        rightPadding: 8
                        onClicked: chip.modelData.channel ? page.model.removeChannelFilter(queryField.text)
                                                          : page.model.removeAuthorFilter(queryField.text)
                        background: Rectangle {
                            radius: 8
                            color: Theme.colors.secondaryContainer
                        }
                        contentItem: RowLayout {
                            spacing: 6
                            Text {
                                objectName: "searchFilterChipLabel"
                                text: chip.modelData.label
                                font: Theme.text.labelLarge.font
                                color: Theme.colors.onSecondaryContainer
                            }
                            ThemeIcon {
                                implicitWidth: 14
                                implicitHeight: 14
                                name: "close"
                                color: Theme.colors.onSecondaryContainer
                            }
                        }
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
        }

        // The results.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "searchLoading"
                visible: page.model.body === "loading"
                running: visible
                anchors.centerIn: parent
            }
            BuiltErrorCard {
                objectName: "searchErrorCard"
                visible: page.model.body === "error"
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 400)
                cardTitle: "Search failed"
                error: page.model.errorText
                operation: "search"
                retryEnabled: true
                onRetry: page.model.performSearch(queryField.text)
            }
            EmptyStateView {
                objectName: "searchPrompt"
                visible: page.model.body === "prompt"
                anchors.centerIn: parent
                width: parent.width
                icon: "edit-find-symbolic"
                title: "Search for messages"
                message: "Enter keywords to search across all channels"
            }
            EmptyStateView {
                objectName: "searchNoResults"
                visible: page.model.body === "none"
                anchors.centerIn: parent
                width: parent.width
                icon: "search-off"
                title: "No results found"
                message: "Try different keywords or filters"
            }
            ColumnLayout {
                visible: page.model.body === "list"
                anchors.fill: parent
                spacing: 0
                Text {
                    objectName: "searchCount"
                    Layout.fillWidth: true
                    leftPadding: 16
                    topPadding: 12
                    bottomPadding: 8
                    text: page.model.countLabel
                    font.family: Theme.text.titleSmall.font.family
                    font.pixelSize: Theme.text.titleSmall.font.pixelSize
                    font.bold: true
                    color: Theme.colors.onSurface
                }
                ListView {
                    id: results
                    objectName: "searchResults"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    bottomMargin: 24
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.model.hits
                    ScrollBar.vertical: ScrollBar {}
                    onContentYChanged: page.model.scrolled(contentY - originY,
                                                           Math.max(0, contentHeight + bottomMargin - height))
                    delegate: MessageSearchHitTile {
                        width: results.width
                        onChosen: (messageId, channelId) => page.messageChosen(messageId, channelId)
                    }
                }
                BusyIndicator {
                    objectName: "searchLoadingMore"
                    visible: page.model.loadingMore
                    running: visible
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }

    MessageSearchFilterSheet {
        id: sheet
        channelOptions: page.model.channelOptions
        channelsLoading: page.model.channelsLoading
        onApplied: (channelId, authorId) => page.model.applyFilters(channelId, authorId, queryField.text)
    }
}

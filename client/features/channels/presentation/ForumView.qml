pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A forum channel's posts: the sort segments and the channel's actions, a
// title search, the tag filter chips and the post cards (or a spinner, the
// load's error card or an empty view). Loads the channel after its first frame.
Item {
    id: view
    objectName: "forumView"
    property string channelId
    // Shown only when given: the host passes it to users who may manage tags.
    property bool manageTagsOffered: false
    signal postOpened(string postId)
    signal newPostRequested()
    signal manageTagsRequested()

    readonly property ForumViewModel model: ForumViewModel {
        channelId: view.channelId
        searchText: searchField.text
    }

    Component.onCompleted: view.model.load()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // The header: sort segments at the start, the actions at the end.
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Row {
                id: segments
                objectName: "forumSortSegments"
                spacing: 0
                Repeater {
                    model: [{ label: "Recent", byCreation: false }, { label: "New", byCreation: true }]
                    delegate: AbstractButton {
                        id: segment
                        required property var modelData
                        required property int index
                        readonly property bool selected: view.model.sortByCreation === segment.modelData.byCreation
                        objectName: "forumSort" + segment.modelData.label
                        implicitWidth: 84
                        implicitHeight: 36
                        onClicked: view.model.setSort(segment.modelData.byCreation)
                        background: Rectangle {
                            radius: 18
                            color: segment.selected ? Theme.colors.secondaryContainer : "transparent"
                            border.width: 1
                            border.color: Theme.colors.outline
                        }
                        contentItem: Text {
                            text: segment.modelData.label
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font: Theme.text.labelLarge.font
                            color: segment.selected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
                        }
                    }
                }
            }
            Item {
                width: Math.max(0, view.width - 32 - segments.width - actions.width - 16)
                height: 1
            }
            Row {
                id: actions
                spacing: 8
                ToolButton {
                    id: manageButton
                    objectName: "forumManageTags"
                    visible: view.manageTagsOffered
                    implicitWidth: 40
                    implicitHeight: 40
                    ToolTip.visible: hovered
                    ToolTip.text: "Manage tags"
                    onClicked: view.manageTagsRequested()
                    contentItem: ThemeIcon {
                        name: "bookmark-new-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                    background: Rectangle {
                        radius: 20
                        color: manageButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                    }
                }
                ThemedButton {
                    objectName: "forumNewPost"
                    text: "New post"
                    leadingIcon: "add"
                    onClicked: view.newPostRequested()
                }
            }
        }

        TextField {
            id: searchField
            objectName: "forumSearchField"
            visible: view.model.hasLoadedPosts
            Layout.fillWidth: true
            leftPadding: 36
            rightPadding: 40
            placeholderText: "Search posts by title"
            selectByMouse: true
            color: Theme.colors.onSurface
            placeholderTextColor: Theme.colors.onSurfaceVariant
            font: Theme.text.bodyMedium.font
            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: searchField.activeFocus ? 2 : 1
                border.color: searchField.activeFocus ? Theme.colors.primary : Theme.colors.outline
                ThemeIcon {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 18
                    implicitHeight: 18
                    name: "edit-find-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            ToolButton {
                id: clearButton
                objectName: "forumSearchClear"
                visible: searchField.text.length > 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 32
                implicitHeight: 32
                ToolTip.visible: hovered
                ToolTip.text: "Clear"
                onClicked: searchField.clear()
                contentItem: ThemeIcon {
                    name: "close"
                    color: Theme.colors.onSurfaceVariant
                }
                background: null
            }
        }

        Flow {
            objectName: "forumTagChips"
            visible: view.model.hasTags
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: view.model.tags
                delegate: AbstractButton {
                    id: chip
                    required property string tagId
                    required property string name
                    required property bool selected
                    objectName: "forumTagChip"
                    checkable: false
                    padding: 6
                    leftPadding: 12
                    rightPadding: 12
                    onClicked: view.model.toggleTag(chip.tagId)
                    background: Rectangle {
                        radius: 8
                        color: chip.selected ? Theme.alpha(Theme.colors.primary, 22) : "transparent"
                        border.width: 1
                        border.color: chip.selected ? Theme.colors.primary : Theme.colors.outline
                    }
                    contentItem: Text {
                        objectName: "forumTagChipName"
                        text: chip.name
                        font: Theme.text.labelLarge.font
                        color: chip.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "forumLoading"
                visible: view.model.body === "loading"
                running: visible
                anchors.centerIn: parent
            }
            BuiltErrorCard {
                objectName: "forumErrorCard"
                visible: view.model.body === "error"
                anchors.centerIn: parent
                width: Math.min(parent.width, 400)
                cardTitle: "Could not load forum"
                error: view.model.errorText
                operation: "forum"
                retryEnabled: true
                onRetry: view.model.load()
            }
            ColumnLayout {
                visible: view.model.body === "noPosts"
                anchors.centerIn: parent
                width: parent.width
                spacing: 16
                EmptyStateView {
                    objectName: "forumNoPosts"
                    Layout.fillWidth: true
                    icon: "forum"
                    title: "No posts yet"
                    message: "Start the first discussion"
                }
                ThemedButton {
                    objectName: "forumEmptyNewPost"
                    Layout.alignment: Qt.AlignHCenter
                    text: "New post"
                    leadingIcon: "add"
                    onClicked: view.newPostRequested()
                }
            }
            EmptyStateView {
                objectName: "forumNoMatch"
                visible: view.model.body === "noMatch"
                anchors.centerIn: parent
                width: parent.width
                icon: "search-off"
                title: "No matching posts"
                message: "Try a different search or tag filter"
            }
            ListView {
                objectName: "forumPostList"
                visible: view.model.body === "list"
                anchors.fill: parent
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: view.model.posts
                ScrollBar.vertical: ScrollBar {}
                delegate: ForumPostTile {
                    width: ListView.view.width
                    onOpened: postId => view.postOpened(postId)
                }
            }
        }
    }
}

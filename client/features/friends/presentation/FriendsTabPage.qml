pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// What one friends tab shows for its content ("loading", "error",
// "reconnecting", "empty" or "list"): the skeleton, the error card with
// Retry, the reconnecting card, its empty state or its list (the children).
Item {
    id: page
    property string content
    property string errorTitle: "Failed to load friends"
    property string emptyIcon
    property string emptyTitle
    property string emptyMessage
    property bool emptyAddButton: false
    property string errorText
    signal retryRequested()
    signal addFriendRequested()
    // The list, shown while the content is "list".
    default property alias listData: listHost.data

    FriendsListSkeleton {
        visible: page.content === "loading"
        width: page.width
    }
    BuiltErrorCard {
        visible: page.content === "error"
        anchors.centerIn: parent
        width: Math.min(400, page.width - 32)
        cardTitle: page.errorTitle
        error: page.errorText
        operation: "load_friends"
        retryEnabled: true
        onRetry: page.retryRequested()
    }
    ReconnectingCard {
        visible: page.content === "reconnecting"
        anchors.centerIn: parent
    }
    ColumnLayout {
        visible: page.content === "empty"
        anchors.centerIn: parent
        width: Math.min(360, page.width - 32)
        spacing: 16
        EmptyStateView {
            Layout.fillWidth: true
            icon: page.emptyIcon
            title: page.emptyTitle
            message: page.emptyMessage
        }
        ThemedButton {
            objectName: "emptyAddFriendButton"
            visible: page.emptyAddButton
            Layout.alignment: Qt.AlignHCenter
            kind: "tonal"
            text: "Add Friend"
            onClicked: page.addFriendRequested()
        }
    }
    Item {
        id: listHost
        anchors.fill: parent
        visible: page.content === "list"
    }
}

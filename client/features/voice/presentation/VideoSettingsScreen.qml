import QtQuick
import Marlune

// The video settings as a page of their own; `finished()` on back.
Rectangle {
    id: screen
    objectName: "VideoSettingsScreen"
    color: Theme.colors.surfaceContainerLowest
    signal finished()

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Video Settings"
        leadingIcon: "back"
        leadingName: "backButton"
        onLeadingClicked: screen.finished()
    }
    VideoSettingsPanel {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}

import QtQuick
import Marlune

// The audit log as a page of its own: "Audit Log - <name>" over the log.
// Opened on a settings page route; `finished()` on back.
Rectangle {
    id: screen
    objectName: "AuditLogScreen"
    color: Theme.colors.surfaceContainerLowest
    property string serverId
    property string displayName
    signal finished()
    Keys.onEscapePressed: finished()

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Audit Log - " + screen.displayName
        leadingIcon: "back"
        leadingName: "backButton"
        onLeadingClicked: screen.finished()
    }
    AuditLogBody {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        serverId: screen.serverId
    }
}

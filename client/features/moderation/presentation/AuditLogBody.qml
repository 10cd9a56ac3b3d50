pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Marlune

// A server's audit log: one tile per entry in the order the server sent
// them, a further page when a scroll ends near the bottom, the error view
// with Retry while no entry is loaded, and the empty view.
Item {
    id: body
    objectName: "AuditLogBody"
    property string serverId

    AuditLogModel {
        id: log
        serverId: body.serverId
    }

    ColumnLayout {
        objectName: "auditLogError"
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        visible: log.hasError && log.count === 0
        spacing: 10
        ThemeIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            name: "error-outline"
            color: Theme.colors.error
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Failed to load audit log"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: 600
        }
        Text {
            objectName: "auditLogErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: log.error
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        ThemedButton {
            objectName: "auditLogRetry"
            Layout.alignment: Qt.AlignHCenter
            kind: "outlined"
            text: "Retry"
            onClicked: log.retry()
        }
    }

    ColumnLayout {
        objectName: "auditLogEmpty"
        anchors.centerIn: parent
        visible: !log.hasError && log.count === 0 && !log.loading
        spacing: 10
        ThemeIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            name: "document-open-recent-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            text: "No audit log entries"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
    }

    ListView {
        id: list
        objectName: "auditLogList"
        anchors.fill: parent
        anchors.margins: 16
        visible: !(log.hasError && log.count === 0) && (log.count > 0 || log.loading)
        clip: true
        spacing: 4
        model: log.entries
        onMovementEnded: log.scrollEnded(contentY - originY, Math.max(0, contentHeight - height))
        // Room below the last entry for the page being loaded.
        bottomMargin: log.loading && log.count > 0 ? 56 : 0
        delegate: Rectangle {
            id: tile
            required property string entryId
            required property string actorName
            required property string actionText
            required property string icon
            required property string tint
            required property string time
            required property string targetLine
            required property string reasonLine
            readonly property color tintColor: tint === "green" ? "#4CAF50" : tint === "red" ? "#EF4444" : "#3B82F6"
            objectName: "auditEntry_" + entryId
            width: ListView.view.width
            height: row.implicitHeight + 20
            radius: 10
            color: Theme.colors.surfaceContainer
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 10
                spacing: 12
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    width: 36
                    height: 36
                    radius: 8
                    color: Qt.rgba(tile.tintColor.r, tile.tintColor.g, tile.tintColor.b, 0.15)
                    ThemeIcon {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        name: tile.icon
                        color: tile.tintColor
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "auditEntryLine"
                            Layout.fillWidth: true
                            textFormat: Text.StyledText
                            text: "<b>" + tile.actorName.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                  + "</b> " + tile.actionText.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "auditEntryTime"
                            text: tile.time
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                        }
                    }
                    Text {
                        objectName: "auditEntryTarget"
                        visible: tile.targetLine !== ""
                        text: tile.targetLine
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "auditEntryReason"
                        Layout.fillWidth: true
                        visible: tile.reasonLine !== ""
                        text: tile.reasonLine
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    // The page being loaded: under the last entry, or alone in the middle.
    // (A list footer cannot hold it: this Qt refuses to create a bound
    // component as a view's footer.)
    CircularProgress {
        objectName: "auditLogLoading"
        anchors.horizontalCenter: list.horizontalCenter
        y: log.count > 0 ? list.y + list.height - height - 14 : (body.height - height) / 2
        visible: log.loading && list.visible
        color: Theme.colors.primary
    }
}

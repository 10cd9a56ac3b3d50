pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One friend request of the Pending tab: the other user, the direction, and
// the controls of the layout's width (busy while their action runs). A
// secondary press asks for the request's menu at the pointer.
Rectangle {
    id: tile
    required property var row
    // The actions behind the buttons: functions of the request id that answer.
    property var acceptAction: null
    property var rejectAction: null
    signal cancelRequested(string requestId, string username)
    signal menuRequested(var row, point windowPos)
    readonly property bool incoming: row.kind === "incoming"
    readonly property bool narrow: Responsive.isMobile(tile.Window.width)
    objectName: tile.incoming ? "incomingRequestTile" : "outgoingRequestTile"
    height: 64
    radius: 12
    color: "transparent"

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => tile.menuRequested(tile.row,
                                                     tile.mapToItem(null, eventPoint.position))
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        UserAvatar {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            size: 40
            rounding: 20
            name: tile.row.username
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "requestName"
                Layout.fillWidth: true
                text: tile.row.username
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: 600
            }
            Text {
                objectName: "requestSubtitle"
                Layout.fillWidth: true
                text: tile.row.subtitle
                elide: Text.ElideRight
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        Row {
            visible: tile.incoming
            spacing: 8
            LoadingIconButton {
                objectName: "rejectRequestButton"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "close"
                tooltip: "Reject"
                iconColor: Theme.colors.error
                asyncAction: tile.rejectAction === null ? null : () => tile.rejectAction(tile.row.requestId)
                background: Rectangle {
                    radius: 10
                    color: tile.narrow ? Theme.colors.errorContainer : "transparent"
                }
            }
            LoadingIconButton {
                objectName: "acceptRequestIconButton"
                visible: tile.narrow
                anchors.verticalCenter: parent.verticalCenter
                iconName: "check"
                tooltip: "Accept"
                iconColor: Theme.colors.onPrimary
                asyncAction: tile.acceptAction === null ? null : () => tile.acceptAction(tile.row.requestId)
                background: Rectangle { radius: 10; color: Theme.colors.primary }
            }
            LoadingButton {
                objectName: "acceptRequestButton"
                visible: !tile.narrow
                anchors.verticalCenter: parent.verticalCenter
                kind: "tonal"
                text: "Accept"
                topPadding: 8
                bottomPadding: 8
                asyncAction: tile.acceptAction === null ? null : () => tile.acceptAction(tile.row.requestId)
            }
        }
        LoadingIconButton {
            objectName: "cancelRequestIconButton"
            visible: !tile.incoming && tile.narrow
            iconName: "action-unavailable-symbolic"
            tooltip: "Cancel request"
            iconColor: Theme.colors.error
            asyncAction: () => tile.cancelRequested(tile.row.requestId, tile.row.username)
        }
        ThemedButton {
            id: cancelButton
            objectName: "cancelRequestButton"
            visible: !tile.incoming && !tile.narrow
            kind: "text"
            text: "Cancel"
            topPadding: 8
            bottomPadding: 8
            onClicked: tile.cancelRequested(tile.row.requestId, tile.row.username)
            contentItem: Row {
                spacing: 6
                ThemeIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    name: "action-unavailable-symbolic"
                    color: Theme.colors.error
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: cancelButton.text
                    font: cancelButton.font
                    color: Theme.colors.error
                }
            }
        }
    }
}

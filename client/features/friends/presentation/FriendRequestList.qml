pragma ComponentBehavior: Bound

import QtQuick
import Marlune

// The Pending tab over a keyed list of rows: the incoming group, then the
// outgoing one, each under its header (shown upper-cased).
ListView {
    id: requestList
    clip: true
    topMargin: 8
    bottomMargin: 8
    // Functions of a request id that answer (the busy buttons wait for them).
    property var acceptAction: null
    property var rejectAction: null
    signal cancelRequested(string requestId, string username)
    signal menuRequested(var row, point windowPos)

    delegate: Item {
        id: slot
        required property var model
        required property string kind
        width: requestList.width
        height: kind === "header" ? 36 : 64
        Text {
            objectName: "pendingSectionHeader"
            visible: slot.kind === "header"
            height: 36
            leftPadding: 16
            verticalAlignment: Text.AlignVCenter
            text: String(slot.model.label).toUpperCase()
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: 700
            font.letterSpacing: 0.6
        }
        FriendRequestTile {
            visible: slot.kind !== "header"
            width: slot.width
            row: slot.model
            acceptAction: requestList.acceptAction
            rejectAction: requestList.rejectAction
            onCancelRequested: (requestId, username) =>
                requestList.cancelRequested(requestId, username)
            onMenuRequested: (row, windowPos) => requestList.menuRequested(row, windowPos)
        }
    }
}

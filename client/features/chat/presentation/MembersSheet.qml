import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The members panel as a modal sheet rising from the bottom of the window.
//   const sheet = membersSheet.createObject(EncryptionViews.hostFor(item), {channelId: id})
//   sheet.open()   (it destroys itself once closed)
Drawer {
    id: sheet
    objectName: "membersSheet"
    property string channelId
    signal userMenuRequested(string userId, string name, string avatarUrl, point globalPos)

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 400
    height: Math.min(400, (parent ? parent.height : 400) - 24)
    onClosed: sheet.destroy()
    background: Rectangle {
        color: Theme.colors.surfaceContainerLow
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
    }

    MembersPanel {
        anchors.fill: parent
        channelId: sheet.channelId
        onUserMenuRequested: (userId, name, avatarUrl, globalPos) =>
                             sheet.userMenuRequested(userId, name, avatarUrl, globalPos)
    }
}

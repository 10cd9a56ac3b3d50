import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The emoji picker as a bottom sheet for narrow windows: a drag handle over
// the picker, which takes 55 % of the available height; one pick closes it.
//   EmojiPickerSheet { selectedServerId: id; destroyOnClose: true; onSelected: emoji => … }
Drawer {
    id: sheet
    objectName: "emojiPickerSheet"
    property string selectedServerId
    property bool useSelectedServer: false
    property bool destroyOnClose: false
    signal selected(string emoji)

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 360
    height: handle.height + 16 + Math.round((parent ? parent.height : 600) * 0.55)
    onClosed: if (destroyOnClose) sheet.destroy()
    background: Rectangle {
        color: Theme.colors.surfaceContainerHigh
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
    }

    Rectangle {
        id: handle
        objectName: "sheetHandle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: 36
        height: 4
        radius: 2
        color: Theme.colors.outlineVariant
    }
    EmojiPicker {
        anchors.top: handle.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        radius: 0
        border.width: 0
        color: "transparent"
        selectedServerId: sheet.selectedServerId
        useSelectedServer: sheet.useSelectedServer
        onSelected: emoji => {
            sheet.close()
            sheet.selected(emoji)
        }
    }
}

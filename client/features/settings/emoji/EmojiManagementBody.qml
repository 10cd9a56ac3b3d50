pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Marlune

// A server's custom emoji as a grid of tiles (image over ":name:"); a right
// click on a tile asks to delete it. Loads the server's emoji when created.
Item {
    id: body
    objectName: "EmojiManagementBody"
    property string serverId
    property bool shown: true

    Component.onCompleted: emoji.load()
    Component.onDestruction: shown = false

    EmojiManagementModel {
        id: emoji
        serverId: body.serverId
    }

    function askDelete(emojiId: string, name: string): ChannelConfirmDialog {
        const dialog = confirmDialog.createObject(EncryptionViews.hostFor(body), {
            destroyOnClose: true, title: "Delete :" + name + ":?",
            message: "This emoji will be removed from the server.",
            confirmText: "Delete", destructive: true
        }) as ChannelConfirmDialog
        dialog.objectName = "deleteEmojiDialog"
        dialog.confirmed.connect(() => body.deleteEmoji(emojiId))
        dialog.open()
        return dialog
    }
    function deleteEmoji(emojiId: string) {
        emoji.remove(emojiId).then(() => {}, failure => {
            if (body.shown)
                SnackBars.showComposedError("Delete failed: " + failure)
        })
    }

    CircularProgress {
        objectName: "emojiLoading"
        anchors.centerIn: parent
        visible: emoji.loading
        color: Theme.colors.primary
    }
    Text {
        objectName: "noEmojis"
        anchors.centerIn: parent
        visible: !emoji.loading && emoji.count === 0
        text: "No custom emojis yet"
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }
    GridView {
        id: grid
        objectName: "emojiGrid"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 8
        visible: !emoji.loading && emoji.count > 0
        clip: true
        // Square cells at most 100 wide, 8 apart.
        readonly property int columns: Math.max(1, Math.ceil((width + 8) / 108))
        cellWidth: Math.floor(width / columns)
        cellHeight: cellWidth
        model: emoji.emojis
        delegate: Item {
            id: cell
            required property string emojiId
            required property string name
            required property string imageUrl
            objectName: "emojiTile_" + emojiId
            width: grid.cellWidth
            height: grid.cellHeight
            Rectangle {
                anchors.fill: parent
                anchors.margins: 4
                radius: 12
                color: Theme.colors.surfaceContainer
                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width - 12
                    spacing: 6
                    Item {
                        Layout.alignment: Qt.AlignHCenter
                        width: 32
                        height: 32
                        Image {
                            id: picture
                            anchors.fill: parent
                            source: cell.imageUrl
                            fillMode: Image.PreserveAspectFit
                            asynchronous: true
                        }
                        ThemeIcon {
                            anchors.fill: parent
                            visible: picture.status === Image.Error
                            name: "image-missing-symbolic"
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    Text {
                        objectName: "emojiName"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: ":" + cell.name + ":"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: body.askDelete(cell.emojiId, cell.name)
            }
        }
    }

    Component { id: confirmDialog; ChannelConfirmDialog {} }
}

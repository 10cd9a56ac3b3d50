pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One participant's stream menu (made by StreamMenus.showStreamContextMenu):
// the volume row, a divider and the stream's choices read when it opened.
Popup {
    id: menu
    objectName: "streamContextMenu"
    property var entries: []
    property string userId
    property string username
    property bool isScreenShare: false

    width: 280
    padding: 8
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Kept inside the window.
    margins: 0
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
        border.color: Theme.colors.outlineVariant
    }
    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2
        UserVolumeRow {
            Layout.fillWidth: true
            Layout.margins: 6
            userId: menu.userId
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }
        Repeater {
            model: menu.entries
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                objectName: "streamMenuEntry"
                Layout.fillWidth: true
                text: modelData.label
                background: Rectangle {
                    radius: 8
                    color: entry.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 10
                    ThemeIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: entry.modelData.icon
                        color: Theme.colors.onSurface
                    }
                    Text {
                        Layout.fillWidth: true
                        text: entry.modelData.label
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
                onClicked: {
                    const kind = entry.modelData.kind
                    menu.close()
                    StreamMenus.choose(kind, menu.userId, menu.username, menu.isScreenShare)
                }
            }
        }
    }
}

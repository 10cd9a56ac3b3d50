import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's chat page for one channel ("mobile_chat"): a bar with
// back and the channel's name over the conversation.
Page {
    id: page
    objectName: "mobile_chat"
    property string channelId
    property string channelName
    signal backRequested()

    background: Rectangle { color: Theme.colors.surface }
    header: ToolBar {
        background: Rectangle { color: Theme.colors.surfaceContainer }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "mobileChatBack"
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
                onClicked: page.backRequested()
            }
            Text {
                objectName: "mobileChatTitle"
                Layout.fillWidth: true
                text: page.channelName
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 600
            }
        }
    }
}

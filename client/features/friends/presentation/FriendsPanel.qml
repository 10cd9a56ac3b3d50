import QtQuick
import QtQuick.Layouts
import Marlune

// The Home view's content pane: the "Friends" header over the friends list.
Item {
    id: panel
    objectName: "friendsPanel"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Text {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            leftPadding: 20
            verticalAlignment: Text.AlignVCenter
            text: "Friends"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: 600
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }
        Item { Layout.fillHeight: true; Layout.fillWidth: true }
    }
}

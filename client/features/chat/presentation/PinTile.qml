import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One pin of the pins popover: the author over at most two lines of the
// message, and a pin button that unpins.
ItemDelegate {
    id: tile
    objectName: "pinTile"
    property string tileTitle
    property string tileSubtitle
    property bool showDivider: false
    signal opened()
    signal unpinRequested()

    Accessible.name: tile.tileTitle + ": " + tile.tileSubtitle
    padding: 12
    leftPadding: 16
    hoverEnabled: true
    background: Rectangle {
        color: tile.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
        Rectangle {
            visible: tile.showDivider
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            height: 1
            color: Theme.colors.outlineVariant
        }
    }
    contentItem: RowLayout {
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "pinTileTitle"
                Layout.fillWidth: true
                text: tile.tileTitle
                elide: Text.ElideRight
                font: Theme.text.titleSmall.font
                color: Theme.colors.onSurface
            }
            Text {
                objectName: "pinTileSubtitle"
                Layout.fillWidth: true
                text: tile.tileSubtitle
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.text.bodyMedium.font
                color: Theme.colors.onSurfaceVariant
            }
        }
        PinUnpinButton {
            Layout.alignment: Qt.AlignVCenter
            onClicked: tile.unpinRequested()
        }
    }
    onClicked: opened()
}

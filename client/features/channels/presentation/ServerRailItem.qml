import QtQuick
import QtQuick.Controls.Basic
import Marlune

// One entry of the server rail: a 48-pixel tile with an icon or the label's
// initials, the label as its tooltip, a pill beside it while selected and a
// badge above 0 ("99+" above 99). An action item is outlined while not selected.
Item {
    id: item
    property string icon
    property string imageUrl
    property string label
    property bool selected: false
    property bool actionStyle: false
    property int badgeCount: 0
    signal tapped()

    implicitWidth: 72
    implicitHeight: 48

    Rectangle {
        objectName: "railPill"
        visible: item.selected || hover.hovered
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 4
        height: item.selected ? 40 : 20
        radius: 2
        color: Theme.colors.onSurface
    }

    Rectangle {
        id: tile
        anchors.centerIn: parent
        width: 48
        height: 48
        radius: item.selected || hover.hovered ? 16 : 24
        color: item.actionStyle && !item.selected ? "transparent"
             : item.selected ? Theme.colors.primary : Theme.colors.surfaceContainerHigh
        border.width: item.actionStyle && !item.selected ? 1 : 0
        border.color: Theme.colors.outline
        clip: true

        Image {
            anchors.fill: parent
            visible: item.imageUrl.length > 0 && status === Image.Ready
            source: item.imageUrl
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
        ThemeIcon {
            visible: item.icon.length > 0
            anchors.centerIn: parent
            width: 24
            height: 24
            name: item.icon
            color: item.selected ? Theme.colors.onPrimary
                 : item.actionStyle ? Theme.colors.primary : Theme.colors.onSurface
        }
        Text {
            visible: item.icon.length === 0 && item.imageUrl.length === 0
            anchors.centerIn: parent
            text: item.label.split(/\s+/).filter(w => w.length > 0).slice(0, 2)
                      .map(w => w.charAt(0).toUpperCase()).join("")
            color: item.selected ? Theme.colors.onPrimary : Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: 600
        }
    }

    Rectangle {
        objectName: "railBadge"
        visible: item.badgeCount > 0
        anchors.right: tile.right
        anchors.bottom: tile.bottom
        anchors.margins: -4
        height: 18
        width: Math.max(18, badgeText.implicitWidth + 8)
        radius: 9
        color: Theme.colors.error
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: item.badgeCount > 99 ? "99+" : String(item.badgeCount)
            color: Theme.colors.onError
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: 700
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: item.tapped() }
    ToolTip.visible: hover.hovered && item.label.length > 0
    ToolTip.text: item.label
    ToolTip.delay: 300
}

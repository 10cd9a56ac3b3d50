import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Marlune

// One entry of the server rail: the selection bar at the left edge, the
// 48-pixel tile (a disc at rest, a rounded square hovered or selected) with
// the server's image from the server-icon cache, else the icon, else the
// label's initial; the mention badge ("99+" from 100) and the favourite star.
// An action entry is outlined. A secondary press reports the pointer's place
// in the window.
Item {
    id: item
    property string icon
    property string imageUrl
    property string label
    property bool selected: false
    property bool actionStyle: false
    property int badgeCount: 0
    property bool favorite: false
    // Whether a secondary press is reported (the server entries' menus).
    property bool secondaryEnabled: false
    readonly property bool hovered: hover.hovered
    signal tapped()
    signal secondaryTapped(point scenePosition)

    implicitWidth: 72
    implicitHeight: 48

    Accessible.role: Accessible.Button
    Accessible.name: item.label
    Accessible.description: item.favorite ? "Favorite" : ""
    Accessible.selectable: !item.actionStyle
    Accessible.selected: item.selected
    Accessible.onPressAction: item.tapped()

    readonly property bool hasImage: SafeLinks.isValidImageUrl(item.imageUrl)

    Rectangle {
        objectName: "railPill"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 4
        height: item.selected ? 40 : hover.hovered ? 20 : 0
        visible: height > 0
        radius: 2
        color: Theme.colors.onSurface
        Behavior on height { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    Rectangle {
        id: tile
        objectName: "railTile"
        anchors.centerIn: parent
        width: 48
        height: 48
        radius: item.selected || hover.hovered ? 16 : 24
        scale: hover.hovered && !item.selected ? 1.05 : 1
        opacity: item.selected || hover.hovered ? 1 : 0.85
        color: item.selected ? Theme.colors.primary
             : item.actionStyle ? (hover.hovered ? Theme.alpha(Theme.colors.primary, 12) : "transparent")
             : Theme.colors.surfaceContainerHigh
        border.width: item.actionStyle && !item.selected ? 1 : 0
        border.color: Theme.colors.outline
        Behavior on radius { NumberAnimation { duration: 150 } }
        Behavior on scale { NumberAnimation { duration: 150 } }

        Image {
            objectName: "railImage"
            anchors.fill: parent
            visible: item.hasImage && status === Image.Ready
            // Decoded at 96 pixels square, cut to the tile's corners.
            source: item.hasImage ? ImageCaches.serverIconSource(item.imageUrl, 48, item.selected || hover.hovered ? 16 : 24, 2) : ""
            sourceSize.width: 96
            sourceSize.height: 96
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
        ThemeIcon {
            visible: !item.hasImage && item.icon.length > 0
            anchors.centerIn: parent
            width: 24
            height: 24
            name: item.icon
            color: item.selected ? Theme.colors.onPrimary
                 : item.actionStyle ? Theme.colors.primary : Theme.colors.onSurface
        }
        Text {
            objectName: "railInitial"
            visible: !item.hasImage && item.icon.length === 0 && item.imageUrl.length === 0
            anchors.centerIn: parent
            text: RailForms.initial(item.label)
            color: item.selected ? Theme.colors.onPrimary : Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: 600
        }
    }

    Rectangle {
        objectName: "railBadge"
        visible: item.badgeCount > 0
        x: tile.x + tile.width - width + 4
        y: tile.y + tile.height - height + 4
        height: 18
        width: Math.max(18, badgeText.implicitWidth + 8)
        radius: 9
        color: Theme.colors.error
        border.width: 2
        border.color: Theme.colors.surfaceContainerLowest
        Text {
            id: badgeText
            objectName: "railBadgeText"
            anchors.centerIn: parent
            text: RailForms.mentionBadgeText(item.badgeCount)
            color: Theme.colors.onError
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: 700
        }
    }

    Text {
        objectName: "railStar"
        visible: item.favorite
        x: tile.x + tile.width - width / 2 - 4
        y: tile.y - 4
        text: "★"
        color: "#F5B301"
        style: Text.Outline
        styleColor: Theme.colors.surfaceContainerLowest
        font.pixelSize: 14
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: item.tapped() }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: item.secondaryEnabled
        onPressedChanged: if (pressed) item.secondaryTapped(point.scenePosition)
    }
    ToolTip.visible: hover.hovered && item.label.length > 0
    ToolTip.text: item.label
    ToolTip.delay: 300
}

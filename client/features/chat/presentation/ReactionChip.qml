import QtQuick
import QtQuick.Controls.Basic
import Marlune

// One emoji of a reaction bar: a bordered pill with the emoji (a server
// emoji's picture when it is known) and its count, in the primary colour
// when the user reacted with it.
AbstractButton {
    id: chip
    objectName: "reactionChip"
    property string chipEmoji
    property int chipCount
    property bool chipMine
    property string chipTooltip
    property string chipImageUrl
    property string chipLabel
    signal tapped()

    // A known server emoji's picture, until it fails to load.
    property bool pictureFailed: false
    readonly property bool pictureShown: chipImageUrl.length > 0 && !pictureFailed

    hoverEnabled: true
    implicitHeight: 28
    leftPadding: 10
    rightPadding: 10
    ToolTip.visible: hovered && chipTooltip.length > 0
    ToolTip.delay: 400
    ToolTip.text: chipTooltip
    Accessible.name: chipTooltip

    background: Rectangle {
        radius: height / 2
        color: chip.chipMine ? Qt.alpha(Theme.colors.primary, chip.hovered ? 0.24 : 0.16)
                             : chip.hovered ? Theme.colors.surfaceContainerHighest
                                            : Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: chip.chipMine ? Theme.colors.primary : Theme.colors.outlineVariant
    }
    contentItem: Row {
        spacing: 6
        Image {
            objectName: "reactionChipImage"
            visible: chip.pictureShown
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            source: chip.chipImageUrl
            sourceSize.width: 40
            sourceSize.height: 40
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            onStatusChanged: chip.pictureFailed = status === Image.Error
        }
        Text {
            objectName: "reactionChipEmoji"
            visible: !chip.pictureShown
            anchors.verticalCenter: parent.verticalCenter
            // A known server emoji whose picture failed shows its ":name:".
            text: chip.chipImageUrl.length > 0 ? chip.chipLabel : chip.chipEmoji
            font.pixelSize: 15
            color: Theme.colors.onSurface
        }
        Text {
            objectName: "reactionChipCount"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.chipCount
            font: Theme.text.labelMedium.font
            color: chip.chipMine ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
    }
    onClicked: tapped()
}

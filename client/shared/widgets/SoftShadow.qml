import QtQuick
import Marlune

// A soft drop shadow behind a rounded panel: rings of the theme's dialog
// shadow colour fading outwards, offset downwards.
Item {
    id: shadow
    property real radius: 20
    property real spread: 16
    property real offsetY: 8

    component Ring: Rectangle {
        property int step
        property var host
        readonly property real grow: (step + 1) * host.spread / 6
        x: -grow
        y: -grow + host.offsetY
        width: host.width + 2 * grow
        height: host.height + 2 * grow
        radius: host.radius + grow
        color: Theme.dialogShadowColor
        opacity: 0.22 * (1 - step / 6)
    }

    Ring { host: shadow; step: 5 }
    Ring { host: shadow; step: 4 }
    Ring { host: shadow; step: 3 }
    Ring { host: shadow; step: 2 }
    Ring { host: shadow; step: 1 }
    Ring { host: shadow; step: 0 }
}

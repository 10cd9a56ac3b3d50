import QtQuick
import Marlune

// Two soft glows behind the home shells.
Item {
    id: background
    objectName: "ambientBackground"
    clip: true

    component GradientOrb: Item {
        id: orb
        property color color
        property real diameter
        property real alignX
        property real alignY
        width: diameter
        height: diameter
        x: ((orb.parent ? orb.parent.width : 0) - diameter) * (alignX + 1) / 2
        y: ((orb.parent ? orb.parent.height : 0) - diameter) * (alignY + 1) / 2
        // A radial gradient from the colour at the centre to transparent at the edge.
        Canvas {
            id: canvas
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = width / 2
                const g = ctx.createRadialGradient(r, r, 0, r, r, r)
                g.addColorStop(0, orb.color)
                g.addColorStop(1, Qt.rgba(orb.color.r, orb.color.g, orb.color.b, 0))
                ctx.fillStyle = g
                ctx.fillRect(0, 0, width, height)
            }
            Connections {
                target: orb
                function onColorChanged() { canvas.requestPaint() }
            }
        }
    }

    GradientOrb {
        color: Theme.alpha(Theme.colors.primary, 8)
        diameter: 800
        alignX: 0.6
        alignY: -0.4
    }
    GradientOrb {
        color: "#0FE0C3FC"
        diameter: 700
        alignX: -0.5
        alignY: 0.5
    }
}

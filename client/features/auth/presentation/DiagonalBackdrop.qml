import QtQuick
import Marlune

// A diagonal gradient of the theme's two surface colours, top left to bottom right.
Item {
    clip: true
    Rectangle {
        anchors.centerIn: parent
        width: Math.hypot(parent.width, parent.height)
        height: width
        rotation: -45
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.surfaceGradientTop }
            GradientStop { position: 1; color: Theme.surfaceGradientBottom }
        }
    }
}

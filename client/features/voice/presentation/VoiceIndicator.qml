import QtQuick
import Marlune

// The speaking dot: while speaking a glow that pulses 1.0 → 1.3 → 1.0 over
// 800 ms each way; otherwise half-transparent and still.
Item {
    id: indicator
    property bool speaking: false
    // 1.0 → 1.3 while speaking (set by the animation).
    property real pulse
    width: 10
    height: 10

    SequentialAnimation on pulse {
        id: pulseAnimation
        running: indicator.speaking && !Theme.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { from: 1.0; to: 1.3; duration: 800; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1.3; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) indicator.pulse = 1.0
    }
    Rectangle {
        objectName: "speakingGlow"
        anchors.centerIn: parent
        visible: indicator.speaking
        width: indicator.width * 1.6 * Math.max(1.0, indicator.pulse)
        height: width
        radius: width / 2
        color: Qt.rgba(Theme.colors.primary.r, Theme.colors.primary.g, Theme.colors.primary.b, 0.35)
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.colors.primary
        opacity: indicator.speaking ? 1.0 : 0.5
    }
}

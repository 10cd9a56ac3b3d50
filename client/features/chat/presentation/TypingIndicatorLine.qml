import QtQuick
import QtQuick.Layouts
import Marlune

// The typing line: three pulsing dots in the primary colour and the text in
// small muted italics, cut with an ellipsis. Nothing (no size) without text.
// The dots stop while the application is hidden.
Item {
    id: line
    property string text
    readonly property bool animating: dotsAnimation.running

    visible: text.length > 0
    implicitHeight: visible ? 20 : 0
    implicitWidth: visible ? row.implicitWidth : 0

    property real phase

    component Dot: Rectangle {
        property int dotIndex
        property real phase
        readonly property real dotScale: TypingDots.scale(phase, dotIndex)
        width: 6
        height: 6
        radius: 3
        antialiasing: true
        scale: dotScale
        color: Theme.colors.primary
        opacity: TypingDots.opacity(dotScale)
    }
    NumberAnimation on phase {
        id: dotsAnimation
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: line.visible && AppVisibility.shown
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 6

        Row {
            objectName: "typingDots"
            spacing: 3
            Layout.alignment: Qt.AlignVCenter
            Dot { dotIndex: 0; phase: line.phase }
            Dot { dotIndex: 1; phase: line.phase }
            Dot { dotIndex: 2; phase: line.phase }
        }

        Text {
            objectName: "typingText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: line.text
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.italic: true
            color: Theme.colors.onSurfaceVariant
        }
    }
}

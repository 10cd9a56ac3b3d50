pragma ComponentBehavior: Bound
import QtQuick
import Marlune

// Nobody else in the call: a person on a disc with two pulse rings growing
// from its edge to the area's edge, half a cycle apart.
Item {
    id: waiting
    objectName: "callWaitingView"

    Column {
        anchors.centerIn: parent
        spacing: 12
        Item {
            id: pulse
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160
            height: 160
            property real phase
            NumberAnimation on phase {
                from: 0
                to: 1
                duration: 1800
                loops: Animation.Infinite
                running: waiting.visible
            }
            Repeater {
                model: 2
                delegate: Rectangle {
                    id: ring
                    required property int index
                    readonly property var look: CallRules.pulseRing(index, pulse.phase,
                                                                    Math.min(pulse.width, pulse.height))
                    width: look.radius * 2
                    height: width
                    radius: width / 2
                    anchors.centerIn: parent
                    color: "transparent"
                    border.width: 1.5
                    border.color: Qt.rgba(Theme.colors.primary.r, Theme.colors.primary.g,
                                          Theme.colors.primary.b, look.opacity)
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 96
                height: 96
                radius: 48
                color: Theme.colors.primaryContainer
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 44
                    height: 44
                    name: "avatar-default-symbolic"
                    color: Theme.colors.onPrimaryContainer
                }
            }
        }
        Text {
            objectName: "waitingTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Waiting for others…"
            color: Theme.colors.onSurface
            font: Theme.text.titleMedium.font
        }
        Text {
            objectName: "waitingHint"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Invite someone to join the call"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}

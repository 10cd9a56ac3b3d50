pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The round buttons at the bottom of the call view. The camera, screen-share
// and settings buttons ask their host through the signals below (the
// session's camera and share operations and the voice and video settings).
Item {
    id: bar
    objectName: "callControlsBar"
    property CallViewModel model: null
    signal toggleVideoRequested()
    signal startScreenShareRequested()
    signal stopScreenShareRequested()
    signal settingsRequested()

    implicitHeight: 80
    readonly property bool muted: model !== null && model.isMuted
    readonly property bool deafened: model !== null && model.isDeafened
    readonly property bool video: model !== null && model.isVideoEnabled
    readonly property bool sharing: model !== null && model.isScreenSharing

    component ControlButton: AbstractButton {
        id: button
        required property int kind
        readonly property var look: CallRules.controlLook(kind, bar.muted, bar.deafened, bar.video, bar.sharing)
        objectName: "callControl" + kind
        implicitWidth: 52
        implicitHeight: 52
        ToolTip.visible: hovered
        ToolTip.text: look.toolTip
        // The flags' changes fade over 200 ms; a theme change applies at once.
        property real activeMix: look.active && !look.danger ? 1 : 0
        property real dangerMix: look.danger ? 1 : 0
        Behavior on activeMix { NumberAnimation { duration: 200 } }
        Behavior on dangerMix { NumberAnimation { duration: 200 } }
        function over(base: color, top: color, amount: real): color {
            return Qt.tint(base, Qt.rgba(top.r, top.g, top.b, amount))
        }
        background: Rectangle {
            radius: width / 2
            color: button.over(button.over(Theme.colors.surfaceContainerHighest, Theme.colors.primary,
                                           button.activeMix),
                               Theme.colors.error, button.dangerMix)
        }
        contentItem: Item {
            ThemeIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: button.look.icon
                color: button.look.danger ? Theme.colors.onError
                     : button.look.active ? Theme.colors.onPrimary
                     : Theme.colors.onSurface
            }
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 12
        // Never scaled up; shrunk as a whole when the bar is narrower.
        scale: Math.min(1, bar.width / Math.max(1, implicitWidth + 24))
        ControlButton { kind: 0; onClicked: if (bar.model !== null) bar.model.toggleMute() }
        ControlButton { kind: 1; onClicked: if (bar.model !== null) bar.model.toggleDeafen() }
        ControlButton { kind: 2; onClicked: bar.toggleVideoRequested() }
        ControlButton {
            kind: 3
            onClicked: bar.sharing ? bar.stopScreenShareRequested() : bar.startScreenShareRequested()
        }
        ControlButton { kind: 4; onClicked: bar.settingsRequested() }
        AbstractButton {
            id: endCall
            objectName: "callEndButton"
            implicitWidth: 76
            implicitHeight: 52
            ToolTip.visible: hovered
            ToolTip.text: "End Call"
            background: Rectangle { radius: height / 2; color: Theme.colors.error }
            contentItem: Item {
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    name: "call_end"
                    color: Theme.colors.onError
                }
            }
            onClicked: if (bar.model !== null) bar.model.endCall().then(() => {}, () => {})
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Marlune

// Three signal bars for a voice connection rating, centred in a square.
Item {
    id: bars

    // A VoiceConnectionQuality number: good 0, fair 1, poor 2, unknown 3.
    property int quality: 3
    property real size: 14

    readonly property int lit: VoiceQualityLook.litBars(quality)
    readonly property string tone: VoiceQualityLook.tone(quality)
    readonly property color dimColor: Theme.colors.onSurfaceVariant
    readonly property color litColor: tone === "good" ? "#4CAF50"
                                    : tone === "fair" ? "#FFC107"
                                    : tone === "poor" ? Theme.colors.error
                                    : Theme.colors.onSurfaceVariant

    implicitWidth: size
    implicitHeight: size

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: VoiceQualityLook.tooltip(quality)

    Row {
        anchors.centerIn: parent
        height: bars.size
        spacing: 1.5

        Repeater {
            model: 3
            Rectangle {
                required property int index
                objectName: "qualityBar" + (index + 1)
                anchors.bottom: parent.bottom
                width: 3
                height: bars.size * (index + 1) / 3
                radius: 1
                color: index < bars.lit ? bars.litColor
                                        : Qt.rgba(bars.dimColor.r, bars.dimColor.g, bars.dimColor.b, 0.3)
            }
        }
    }
}

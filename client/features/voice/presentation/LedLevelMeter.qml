pragma ComponentBehavior: Bound
import QtQuick
import Marlune

// A row of 20 equal segments lit up to `level` (0..1): the lit ones in
// `litColor`, the last six orange and the last two red when lit, the rest in
// `unlitColor`.
Item {
    id: meter
    property real level: 0
    property color litColor: Theme.colors.primary
    property color unlitColor: Theme.colors.surfaceContainerHigh
    readonly property int litCount: VoiceSettingsForms.ledLitCount(level)
    readonly property int segments: VoiceSettingsForms.ledSegments()

    readonly property real spacing: 2
    implicitHeight: 10
    Row {
      anchors.fill: parent
      spacing: meter.spacing
      Repeater {
        model: meter.segments
        delegate: Rectangle {
            required property int index
            readonly property string tone: VoiceSettingsForms.ledSegmentTone(index, meter.litCount)
            width: (meter.width - meter.spacing * (meter.segments - 1)) / meter.segments
            height: meter.height
            radius: 2
            color: tone === "red" ? "#F44336"
                 : tone === "orange" ? "#FF9800"
                 : tone === "lit" ? meter.litColor : meter.unlitColor
        }
      }
    }
}

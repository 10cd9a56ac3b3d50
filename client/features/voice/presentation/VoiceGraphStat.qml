import QtQuick
import QtQuick.Layouts
import Marlune

// A label and value over a sparkline of the samples.
ColumnLayout {
    id: stat
    property string label
    property string value
    property var samples: []
    property color lineColor: "#5865F2"
    spacing: 4
    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: stat.label
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
        Text {
            objectName: "graphValue:" + stat.label
            text: stat.value
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    SparklineGraph {
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        samples: stat.samples
        lineColor: stat.lineColor
    }
}

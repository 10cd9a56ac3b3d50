import QtQuick
import QtQuick.Layouts
import Marlune

// A small pill: the icon and the label in `tint` on the tint at alpha 25 of 255.
Rectangle {
    id: chip
    property string iconName
    property string label
    property color tint
    // "primary", "error" or "orange", for whoever reads the chip.
    property string tintName
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 25 / 255)
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        ThemeIcon {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: chip.iconName
            color: chip.tint
        }
        Text {
            objectName: "chipLabel"
            text: chip.label
            color: chip.tint
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: 500
        }
    }
}

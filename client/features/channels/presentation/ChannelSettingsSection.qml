import QtQuick
import QtQuick.Layouts
import Marlune

// A settings section's header: the title with an optional smaller subtitle below.
ColumnLayout {
    property string title
    property string subtitle
    Layout.fillWidth: true
    Layout.topMargin: 8
    spacing: 2
    Text {
        objectName: "sectionTitle"
        text: parent.title
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: 600
    }
    Text {
        visible: parent.subtitle.length > 0
        text: parent.subtitle
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 13
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// A category's header: the chevron (right while collapsed, down while
// expanded) and the name in upper case. The list handles its taps.
Item {
    id: header
    property string name
    property bool collapsed: false
    readonly property bool hovered: hover.hovered
    implicitHeight: 32

    Accessible.role: Accessible.Button
    Accessible.name: header.name
    Accessible.checkable: true
    Accessible.checked: !header.collapsed

    HoverHandler { id: hover }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 4
        ThemeIcon {
            objectName: "categoryChevron"
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: header.collapsed ? "chevron-right" : "expand-more"
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "categoryHeaderName"
            Layout.fillWidth: true
            text: header.name.toUpperCase()
            elide: Text.ElideRight
            maximumLineCount: 1
            color: header.hovered ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: 700
            font.letterSpacing: 0.8
        }
    }
}

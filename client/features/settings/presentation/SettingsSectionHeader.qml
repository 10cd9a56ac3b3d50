import QtQuick
import QtQuick.Layouts
import Marlune

// A heading inside a settings panel. `compact`: the icon (when given) and the
// title in capitals, small, bold and primary-coloured with wide letter
// spacing; otherwise the title semi-bold with the subtitle muted below it.
Item {
    id: header
    property string title
    property string subtitle
    property bool compact: false
    property string iconName

    readonly property string shownTitle: compact ? title.toUpperCase() : title
    implicitWidth: compact ? compactRow.implicitWidth : fullColumn.implicitWidth
    implicitHeight: compact ? compactRow.implicitHeight : fullColumn.implicitHeight

    RowLayout {
        id: compactRow
        visible: header.compact
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 6
        ThemeIcon {
            visible: header.iconName.length > 0
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: header.iconName
            color: Theme.colors.primary
        }
        Text {
            objectName: "sectionHeaderTitle"
            Layout.fillWidth: true
            visible: header.compact
            text: header.shownTitle
            color: Theme.colors.primary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.text.labelSmall.font.pixelSize
            font.weight: Font.Bold
            font.letterSpacing: 1.2
            elide: Text.ElideRight
        }
    }
    ColumnLayout {
        id: fullColumn
        visible: !header.compact
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2
        Text {
            objectName: header.compact ? "" : "sectionHeaderTitle"
            Layout.fillWidth: true
            text: header.shownTitle
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.text.titleSmall.font.pixelSize
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: header.subtitle.length > 0
            text: header.subtitle
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}

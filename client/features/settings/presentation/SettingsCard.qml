import QtQuick
import QtQuick.Layouts
import Marlune

// A settings card: corners of radius 20, the icon and title as its header and
// its rows below, with a divider between consecutive rows when `dividers`.
Rectangle {
    id: card
    property string iconName
    property string title
    property bool dividers: true
    property int rowSpacing: 0
    default property alias rows: rowColumn.data

    implicitHeight: layout.implicitHeight + 24
    radius: 20
    color: Theme.colors.surfaceContainer
    border.width: 1
    border.color: Theme.alpha(Theme.colors.outlineVariant, 50)

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.topMargin: 4
            spacing: 10
            ThemeIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: card.iconName
                color: Theme.colors.primary
            }
            Text {
                Layout.fillWidth: true
                text: card.title
                color: Theme.colors.onSurface
                font: Theme.text.titleMedium.font
            }
        }

        ColumnLayout {
            id: rowColumn
            Layout.fillWidth: true
            spacing: card.rowSpacing
        }
    }

    // Dividers between consecutive visible rows, halfway into the spacing above each row.
    readonly property var dividerOffsets: {
        if (!dividers)
            return []
        const shown = rowColumn.visibleChildren
        const offsets = []
        for (let i = 1; i < shown.length; ++i)
            offsets.push(layout.y + rowColumn.y + shown[i].y - rowSpacing / 2)
        return offsets
    }
    Repeater {
        model: card.dividerOffsets
        delegate: Rectangle {
            required property real modelData
            x: 20
            width: (parent ? parent.width : 40) - 40
            height: 1
            y: modelData
            color: Theme.colors.outlineVariant
            opacity: 0.6
        }
    }
}

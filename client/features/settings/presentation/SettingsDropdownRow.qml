import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A row with a drop-down: the label semi-bold over its description, and the
// choices (`items`: entries of `text` and `value`) in a box on the highest
// surface container with an expand-more arrow. `expanded` puts the label
// above a full-width drop-down, else the drop-down sits right of the label.
// Choosing an entry reports `chosen(value)`; disabled (`enabled: false`, the
// form of a row without a callback) the drop-down cannot open.
Item {
    id: row
    property string label
    property string description
    property var value
    property var items: []
    property bool expanded: false
    signal chosen(var value)

    Layout.fillWidth: true
    implicitHeight: grid.implicitHeight + 20
    opacity: enabled ? 1 : 0.5

    function indexOfValue(wanted: var): int {
        for (let i = 0; i < items.length; ++i) {
            if (items[i].value === wanted)
                return i
        }
        return -1
    }

    GridLayout {
        id: grid
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        columns: row.expanded ? 1 : 2
        columnSpacing: 14
        rowSpacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: 600
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: row.description.length > 0
                text: row.description
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }

        ComboBox {
            id: box
            objectName: row.objectName.length > 0 ? row.objectName + "Box" : ""
            Layout.fillWidth: row.expanded
            Layout.preferredWidth: row.expanded ? -1 : Math.max(160, implicitWidth)
            model: row.items
            textRole: "text"
            valueRole: "value"
            currentIndex: row.indexOfValue(row.value)
            font.family: Theme.fontFamily
            font.pixelSize: 14
            onActivated: index => {
                const picked = row.items[index].value
                currentIndex = Qt.binding(() => row.indexOfValue(row.value))
                row.chosen(picked)
            }
            background: Rectangle {
                implicitHeight: 40
                radius: 12
                color: Theme.colors.surfaceContainerHighest
            }
            contentItem: Text {
                leftPadding: 12
                rightPadding: 36
                text: box.displayText
                color: Theme.colors.onSurface
                font: box.font
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            indicator: ThemeIcon {
                x: box.width - width - 10
                y: (box.height - height) / 2
                width: 18
                height: 18
                name: "pan-down-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Marlune

// Entries of 200 pixels, label at the left and value at the right, in rows that wrap.
Flow {
    id: grid
    property var rows
    spacing: 8
    Repeater {
        model: grid.rows
        delegate: Item {
            id: entry
            required property string label
            required property string value
            required property string tone
            width: 200
            height: 20
            Text {
                anchors.left: parent.left
                anchors.right: valueText.left
                anchors.rightMargin: 6
                text: entry.label
                elide: Text.ElideRight
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                id: valueText
                objectName: "value:" + entry.label
                anchors.right: parent.right
                text: entry.value
                color: entry.tone === "error" ? Theme.colors.error
                     : entry.tone.length > 0 ? entry.tone : Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
}

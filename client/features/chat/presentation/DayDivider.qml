import QtQuick
import Marlune

// Two thin lines with the day's label between them.
Item {
    id: divider
    objectName: "dayDivider"
    property string label

    implicitHeight: 32
    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: labelText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.colors.outlineVariant
    }
    Text {
        id: labelText
        objectName: "dayDividerLabel"
        anchors.centerIn: parent
        text: divider.label
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: 600
    }
    Rectangle {
        anchors.left: labelText.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.colors.outlineVariant
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A raised card of composer suggestions, 200 to 320 wide and as tall as its
// rows: users (initial and name) or emoji (the emoji or its picture and ":name:").
Rectangle {
    id: list
    property var model
    property bool mentions
    signal picked(int row)

    visible: repeater.count > 0
    z: 20
    width: Math.max(200, Math.min(320, rows.implicitWidth + 8))
    height: rows.implicitHeight + 8
    radius: 12
    color: Theme.colors.surfaceContainerHigh
    border.width: 1
    border.color: Theme.colors.outlineVariant

    SoftShadow {
        anchors.fill: parent
        radius: parent.radius
        z: -1
    }

    Column {
        id: rows
        x: 4
        y: 4
        width: list.width - 8
        Repeater {
            id: repeater
            model: list.model
            delegate: AbstractButton {
                id: row
                required property int index
                required property var model
                objectName: "suggestion" + index
                width: rows.width
                implicitWidth: 36 + label.implicitWidth + 24
                implicitHeight: 36
                focusPolicy: Qt.NoFocus
                onClicked: list.picked(index)
                background: Rectangle {
                    radius: 8
                    color: row.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
                Item {
                    anchors.fill: parent
                    Rectangle {
                        visible: list.mentions
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        radius: 12
                        color: Theme.colors.primaryContainer
                        Text {
                            anchors.centerIn: parent
                            text: list.mentions ? row.model.initial : ""
                            color: Theme.colors.onPrimaryContainer
                            font.pixelSize: 12
                            font.bold: true
                        }
                    }
                    Text {
                        visible: !list.mentions && !row.model.isCustom
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        horizontalAlignment: Text.AlignHCenter
                        text: list.mentions ? "" : row.model.unicode
                        font.family: "Noto Color Emoji"
                        font.pixelSize: 18
                    }
                    Image {
                        id: picture
                        visible: !list.mentions && row.model.isCustom && status !== Image.Error
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22
                        height: 22
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        sourceSize.width: 44
                        sourceSize.height: 44
                        source: !list.mentions && row.model.isCustom ? row.model.imageUrl : ""
                    }
                    Text {
                        visible: !list.mentions && row.model.isCustom && picture.status === Image.Error
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        horizontalAlignment: Text.AlignHCenter
                        text: "?"
                        color: Theme.colors.onSurfaceVariant
                    }
                    Text {
                        id: label
                        x: 40
                        width: parent.width - x - 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: list.mentions ? row.model.username : row.model.label
                        elide: Text.ElideRight
                        color: Theme.colors.onSurface
                        font: Theme.text.bodyMedium.font
                    }
                }
            }
        }
    }
}

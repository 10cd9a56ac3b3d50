import QtQuick
import QtQuick.Layouts
import Marlune

// The channel column: the 56-pixel header with the title and, under Home,
// the "DIRECT MESSAGES" heading.
Item {
    id: column
    objectName: "channelColumnBody"
    property string title
    property bool homeSelected: true

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Text {
                objectName: "channelColumnTitle"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                verticalAlignment: Text.AlignVCenter
                text: column.title
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: 600
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
        }
        Text {
            visible: column.homeSelected
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.bottomMargin: 4
            leftPadding: 16
            text: "DIRECT MESSAGES"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: 700
            font.letterSpacing: 0.8
        }
        Item { Layout.fillWidth: true; Layout.fillHeight: true }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// One past call: the outcome icon on a faint disc, the other party, how long
// ago it began and, when there is one, the outcome. Rows have no action.
Item {
    id: tile
    property string name
    property string timeAgo
    property string outcome
    property bool missed: false
    readonly property color tint: missed ? Theme.colors.error : Theme.colors.primary
    implicitHeight: 64

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16
        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 20
            color: Qt.alpha(tile.tint, 0.12)
            ThemeIcon {
                anchors.centerIn: parent
                width: 20
                height: 20
                name: tile.missed ? "call_missed" : "call"
                color: tile.tint
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "callHistoryName"
                Layout.fillWidth: true
                text: tile.name
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font: Theme.text.bodyLarge.font
            }
            Text {
                objectName: "callHistoryTime"
                Layout.fillWidth: true
                text: tile.timeAgo
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodySmall.font
            }
        }
        Text {
            objectName: "callHistoryOutcome"
            visible: tile.outcome.length > 0
            text: tile.outcome
            color: tile.missed ? Theme.colors.error : Theme.colors.onSurfaceVariant
            font: Theme.text.bodySmall.font
        }
    }
}

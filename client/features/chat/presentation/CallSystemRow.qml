import QtQuick
import Marlune

// A missed or ended call: a centred icon and a small italic line.
Item {
    id: callRow
    objectName: "callSystemRow"
    property string kind   // "callMissed" or "callEnded"
    property string text

    readonly property color tint: kind === "callMissed" ? Theme.colors.error : Theme.colors.primary
    implicitHeight: 32
    Row {
        anchors.centerIn: parent
        spacing: 6
        ThemeIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            name: callRow.kind === "callMissed" ? "call-missed-symbolic" : "call-start-symbolic"
            color: callRow.tint
        }
        Text {
            objectName: "callRowText"
            anchors.verticalCenter: parent.verticalCenter
            text: callRow.text
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.italic: true
        }
    }
}

import QtQuick
import Marlune

// A count in the error colour, "99+" above 99; takes no room at 0.
Rectangle {
    id: badge
    property int count: 0
    objectName: "countBadge"
    visible: count > 0
    width: visible ? Math.max(18, label.implicitWidth + 10) : 0
    height: 18
    radius: 9
    color: Theme.colors.error
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.count > 99 ? "99+" : String(badge.count)
        color: Theme.colors.onError
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: 700
    }
}

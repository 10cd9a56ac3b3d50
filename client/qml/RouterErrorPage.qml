import QtQuick
import Marlune

// The page of a navigation that failed: no route, or too many redirects.
Rectangle {
    objectName: "routerErrorPage"
    property string errorText
    color: Theme.colors.surfaceContainerLowest

    Text {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: parent.errorText
        color: Theme.colors.onSurface
        font: Theme.text.bodyMedium.font
    }
}

import QtQuick
import Marlune

// A page that names its route; the feature's own screen replaces it.
Rectangle {
    id: page
    property string heading
    color: Theme.colors.surfaceContainerLowest

    Text {
        objectName: "routeHeading"
        anchors.centerIn: parent
        text: page.heading
        color: Theme.colors.onSurface
        font: Theme.text.headlineSmall.font
    }
}

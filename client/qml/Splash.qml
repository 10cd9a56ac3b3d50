import QtQuick
import Marlune

// Shown while start-up runs.
Rectangle {
    id: splash
    objectName: "splash"
    color: "#121316"

    Column {
        anchors.centerIn: parent
        spacing: 24

        Text {
            objectName: "splashTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Marlune"
            color: "white"
            font.family: "Inter"
            font.pixelSize: 32
            font.weight: 600
            font.letterSpacing: 2
        }

        CircularProgress {
            objectName: "splashProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            strokeWidth: 2.5
            color: "#7289DA"
        }
    }
}

import QtQuick
import QtQuick.Window
import Marlune

// The main window. Start-up swaps `content` from the splash to the root view.
Window {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    title: "Marlune"
    color: "#121316"

    property Component content: splashComponent

    Component {
        id: splashComponent
        Splash {}
    }

    Loader {
        id: contentLoader
        objectName: "contentLoader"
        anchors.fill: parent
        sourceComponent: window.content
    }
}

import QtQuick
import QtQuick.Window
import Marlune

// The main window. Start-up swaps `content` from the splash to the root view,
// or to a fatal start-up screen.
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
    property string fatalTitle
    property string fatalMessage
    property string fatalDetails

    function showFatal(title: string, message: string, details: string) {
        fatalTitle = title
        fatalMessage = message
        fatalDetails = details
        content = null
    }

    function showRoot() {
        content = rootComponent
    }

    Component {
        id: splashComponent
        Splash {}
    }


    Component {
        id: rootComponent
        MarluneApp {}
    }

    StartupError {
        anchors.fill: parent
        visible: window.fatalTitle.length > 0
        title: window.fatalTitle
        message: window.fatalMessage
        details: window.fatalDetails
    }

    Loader {
        id: contentLoader
        objectName: "contentLoader"
        anchors.fill: parent
        sourceComponent: window.content
    }
}

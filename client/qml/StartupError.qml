import QtQuick
import Marlune

// A fatal start-up screen: final, no actions; the details can be selected and copied.
Rectangle {
    id: screen
    objectName: "startupError"
    color: "#121212"

    property string title
    property string message
    property string details

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 640)
        spacing: 0

        Text {
            objectName: "startupErrorTitle"
            width: parent.width
            text: screen.title
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 12 }
        Text {
            objectName: "startupErrorMessage"
            width: parent.width
            text: screen.message
            color: "#B3FFFFFF"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        Text {
            text: "Technical details:"
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.bold: true
        }
        Item { width: 1; height: 4 }
        TextEdit {
            objectName: "startupErrorDetails"
            width: parent.width
            text: screen.details
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            color: "#B3FFFFFF"
            selectionColor: "#7289DA"
            font.family: "monospace"
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
        }
    }
}

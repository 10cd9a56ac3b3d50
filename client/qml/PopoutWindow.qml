import QtQuick
import QtQuick.Window
import Marlune

// The window of a stream pop-out started with "multi_window <id> [json]".
Window {
    id: popout
    objectName: "popoutWindow"
    property int windowId
    property string userId
    property string username
    property bool isScreenShare
    width: 640
    height: 360
    visible: true
    color: "#111111"
    title: username.length > 0 ? username : "Marlune"

    Text {
        anchors.centerIn: parent
        text: popout.username
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: 16
    }
}

import QtQuick
import Marlune

// The panels over a remote video view: paused while the window is hidden or
// minimised, waiting (status text, placeholder or "Connecting...") until the
// first frame; nothing over a frame.
Item {
    id: panels
    required property RemoteVideoView view
    anchors.fill: parent

    Rectangle {
        objectName: "remoteVideoPaused"
        anchors.fill: parent
        visible: !panels.view.appActive
        color: "black"
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 6
            ThemeIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                name: "camera-video-symbolic"
                color: "#B0FFFFFF"
            }
            Text {
                objectName: "remoteVideoPausedTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: "Stream still running"
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
            }
            Text {
                objectName: "remoteVideoPausedHint"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                text: "Preview paused to save resources."
                color: "#B0FFFFFF"
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    Rectangle {
        objectName: "remoteVideoWaiting"
        anchors.fill: parent
        visible: panels.view.appActive && !panels.view.hasImage
        color: Theme.colors.surfaceContainerHigh
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 6
            ThemeIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28
                height: 28
                name: "camera-video-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "remoteVideoStatus"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: panels.view.waitingText
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
    }
}

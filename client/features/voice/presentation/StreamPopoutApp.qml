import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Marlune

// A pop-out window showing one participant's stream, with a thin bar naming
// them that hides 3 s after the last pointer movement. The main window sets
// its frame and title and shows it; closing it by any means tells the main
// window first.
Window {
    id: app
    objectName: "streamPopoutApp"
    required property StreamPopoutController windowController
    property string userId
    property string username
    property bool isScreenShare
    visible: false
    width: 960
    height: 600
    color: "black"

    // The desktop's own close goes the same way as the bar's.
    onClosing: close => {
        close.accepted = false
        app.windowController.closeSelf()
    }

    component ChromeBar: Rectangle {
        id: bar
        property string username
        property bool isScreenShare
        signal closeRequested
        objectName: "chromeBar"
        height: 64
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.75) }
            GradientStop { position: 1.0; color: "transparent" }
        }
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            anchors.topMargin: 8
            spacing: 10
            ThemeIcon {
                objectName: "chromeBarIcon"
                property string kind: bar.isScreenShare ? "screen" : "camera"
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: bar.isScreenShare ? "screen-shared-symbolic" : "camera-video-symbolic"
                color: "white"
            }
            Text {
                objectName: "chromeBarName"
                Layout.fillWidth: true
                text: bar.username
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            ToolButton {
                id: closeButton
                objectName: "chromeBarClose"
                onClicked: bar.closeRequested()
                ToolTip.visible: hovered
                ToolTip.text: "Return to main window"
                contentItem: ThemeIcon {
                    implicitWidth: 18
                    implicitHeight: 18
                    name: "close"
                    color: "white"
                }
                background: Rectangle {
                    radius: 16
                    implicitWidth: 32
                    implicitHeight: 32
                    color: closeButton.hovered ? Qt.rgba(1, 1, 1, 0.15) : "transparent"
                }
            }
        }
    }

    // The whole frame, letterboxed; no keyframe requests from here.
    RemoteVideoView {
        objectName: "popoutVideo"
        anchors.fill: parent
        userId: app.userId
        fit: RemoteVideoView.Contain
        placeholderText: "Waiting for keyframe..."
    }

    ChromeBar {
        id: chrome
        width: parent.width
        y: app.windowController.chromeVisible ? 0 : -64
        username: app.username
        isScreenShare: app.isScreenShare
        onCloseRequested: app.windowController.closeSelf()
        Behavior on y {
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
    }

    HoverHandler {
        onPointChanged: app.windowController.pointerActivity()
    }
}

import QtQuick
import Marlune

// A filled button in the theme's error colour; `working` shows a small white
// progress ring in place of the label.
ThemedButton {
    id: control
    property bool working: false

    contentItem: Text {
        leftPadding: control.leadingIcon.length > 0 ? 26 : 0
        text: control.text
        font: control.font
        color: control.working ? "transparent" : Theme.colors.onError
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        ThemeIcon {
            visible: !control.working && control.leadingIcon.length > 0
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            name: control.leadingIcon
            color: Theme.colors.onError
        }
        CircularProgress {
            objectName: "buttonSpinner"
            visible: control.working
            anchors.centerIn: parent
            width: 16
            height: 16
            strokeWidth: 2
            color: "white"
        }
    }
    background: Rectangle {
        implicitHeight: 44
        radius: height / 2
        color: Theme.colors.error
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.colors.onError
            opacity: control.down ? 0.16 : control.hovered ? 0.08 : 0
        }
    }
}

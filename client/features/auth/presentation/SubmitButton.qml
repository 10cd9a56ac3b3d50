import QtQuick
import Marlune

// The sign-in page's filled loading button with its label centred; the
// spinner stands before the label while the action runs.
LoadingButton {
    id: control
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.loading ? 24 : 0
        CircularProgress {
            objectName: "buttonSpinner"
            visible: control.loading
            x: (parent.width - parent.contentWidth - 24) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            strokeWidth: 2
            color: control.busyColor
        }
    }
}

import QtQuick
import Marlune

// A full-width button 48 high; while `working` a spinner (`spinnerSize`,
// stroke 2) takes the label's place and the button is disabled.
ThemedButton {
    id: control
    property bool working: false
    property int spinnerSize: 20
    property color textColor: labelColor

    implicitHeight: 48
    enabled: !working
    topPadding: 0
    bottomPadding: 0

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.working ? "transparent" : control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        CircularProgress {
            objectName: "buttonSpinner"
            visible: control.working
            anchors.centerIn: parent
            width: control.spinnerSize
            height: control.spinnerSize
            strokeWidth: 2
            color: control.kind === "filled" ? control.textColor : Theme.colors.primary
        }
    }
}

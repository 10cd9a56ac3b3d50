import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A Basic-style button with the theme's component settings: stadium shape,
// 24 x 14 inner space, label 15 / 600. `kind`: "filled", "tonal", "outlined" or "text".
Button {
    id: control
    property string kind: "filled"
    // Before the label: a spinner while `busy`, else the icon `leadingIcon` when set.
    property bool busy: false
    property color busyColor: labelColor
    property int busySize: 16
    property string leadingIcon

    readonly property int elevation: kind === "filled" && enabled ? 4 : 0
    readonly property color fillColor: kind === "filled" ? Theme.colors.primary
        : kind === "tonal" ? Theme.colors.secondaryContainer : "transparent"
    property color labelColor: kind === "filled" ? Theme.colors.onPrimary
        : kind === "tonal" ? Theme.colors.onSecondaryContainer : Theme.colors.primary

    leftPadding: kind === "text" ? 12 : 24
    rightPadding: kind === "text" ? 12 : 24
    topPadding: 14
    bottomPadding: 14
    font.family: Theme.fontFamily
    font.pixelSize: 15
    font.weight: 600
    opacity: enabled ? 1 : 0.5
    // Qt 6.4's buttons list a press action for assistive tools but do nothing on it.
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: Row {
        spacing: 8
        CircularProgress {
            visible: control.busy
            width: control.busySize
            height: control.busySize
            strokeWidth: 2
            color: control.busyColor
            anchors.verticalCenter: parent.verticalCenter
        }
        ThemeIcon {
            visible: !control.busy && control.leadingIcon.length > 0
            width: 18
            height: 18
            name: control.leadingIcon
            color: control.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            font: control.font
            color: control.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Item {
        implicitHeight: 44
        Rectangle {
            // Elevation shadow in primary at 18 %.
            visible: control.elevation > 0
            anchors.fill: parent
            anchors.topMargin: control.elevation / 2
            anchors.bottomMargin: -control.elevation / 2
            radius: height / 2
            color: Theme.alpha(Theme.colors.primary, 18)
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.fillColor
            border.width: control.kind === "outlined" ? 1 : 0
            border.color: Theme.colors.outline
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.labelColor
            opacity: control.down ? 0.16 : control.hovered ? 0.08 : 0
        }
    }
}

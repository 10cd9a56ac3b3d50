import QtQuick
import QtQuick.Controls.Basic
import Marlune

// An icon button that runs an asynchronous action; a 20 x 20 spinner takes the
// icon's place while it runs. Behaves like LoadingButton.
RoundButton {
    id: button
    property var asyncAction: null
    property bool loading: false
    property string iconName
    property string tooltip
    property color iconColor: Theme.colors.onSurfaceVariant
    signal failed(var error)

    enabled: asyncAction !== null && !loading
    radius: 10
    flat: true
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip

    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24
        ThemeIcon {
            visible: !button.loading
            anchors.centerIn: parent
            width: 22
            height: 22
            name: button.iconName
            color: button.iconColor
        }
        CircularProgress {
            visible: button.loading
            anchors.centerIn: parent
            width: 20
            height: 20
            strokeWidth: 2
            color: Theme.colors.primary
        }
    }
    background: Rectangle {
        radius: 10
        color: button.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
    }

    onClicked: LoadingRunner.run(button)
}

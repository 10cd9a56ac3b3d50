import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The voice controls' square button; its fill follows the active and danger flags.
Rectangle {
    id: button
    property string icon
    property string tip
    property bool active: false
    property bool danger: false
    signal pressed()

    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: button.pressed()

    width: 32
    height: 32
    radius: 8
    color: danger ? Theme.colors.errorContainer
                  : active ? "transparent" : Theme.colors.surfaceContainerHighest
    Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 200 } }

    ThemeIcon {
        anchors.centerIn: parent
        width: 18
        height: 18
        name: button.icon
        color: button.danger ? Theme.colors.onErrorContainer : Theme.colors.onSurfaceVariant
    }
    // A press hides the tool tip until the pointer leaves the button.
    property bool tipSuppressed: false
    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) button.tipSuppressed = false
    }
    ToolTip.delay: 500
    ToolTip.visible: hover.hovered && !button.tipSuppressed && button.tip.length > 0
    ToolTip.text: button.tip
    MouseArea {
        anchors.fill: parent
        onPressed: button.tipSuppressed = true
        onClicked: button.pressed()
    }
}

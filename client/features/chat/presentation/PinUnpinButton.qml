import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A pin tile's trailing pin icon: pressing it unpins.
ToolButton {
    id: button
    objectName: "unpinButton"
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: "Unpin"
    Accessible.name: "Unpin"
    background: Rectangle {
        implicitWidth: 32
        implicitHeight: 32
        radius: width / 2
        color: Theme.colors.onSurface
        opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
    }
    contentItem: ThemeIcon {
        implicitWidth: 18
        implicitHeight: 18
        name: "view-pin-symbolic"
        color: Theme.colors.primary
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A check box in the theme's colours: an outlined rounded box, filled with
// the primary colour and a check mark when checked.
CheckBox {
    id: box
    indicator: Rectangle {
        x: box.leftPadding
        y: (box.height - height) / 2
        implicitWidth: 20
        implicitHeight: 20
        radius: 5
        color: box.checked ? Theme.colors.primary : "transparent"
        border.width: 2
        border.color: box.checked ? Theme.colors.primary : Theme.colors.outline
        ThemeIcon {
            anchors.centerIn: parent
            width: 14
            height: 14
            visible: box.checked
            name: "object-select-symbolic"
            color: Theme.colors.onPrimary
        }
    }
}

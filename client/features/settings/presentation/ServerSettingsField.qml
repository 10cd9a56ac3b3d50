import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A text field of the server settings page: the highest surface container,
// radius 12, a primary border while focused; dimmed while disabled.
TextField {
    id: field
    color: enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
    font.family: Theme.fontFamily
    font.pixelSize: 14
    placeholderTextColor: Theme.colors.onSurfaceVariant
    selectByMouse: true
    background: Rectangle {
        implicitHeight: 44
        radius: 12
        color: Theme.colors.surfaceContainerHighest
        opacity: field.enabled ? 1 : 0.6
        border.width: field.activeFocus ? 2 : 0
        border.color: Theme.colors.primary
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A list row with a switch that shows `value` and reports the user's toggle
// to `toggled(wanted)` without changing the value itself.
SettingsRow {
    id: row
    property bool value: false
    signal toggled(bool wanted)

    chevron: false
    onClicked: row.toggled(!row.value)

    Switch {
        id: toggle
        objectName: row.objectName.length > 0 ? row.objectName + "Switch" : ""
        checked: row.value
        indicator: Rectangle {
            implicitWidth: 44
            implicitHeight: 24
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            radius: 12
            color: toggle.checked ? Theme.colors.primary : Theme.colors.surfaceContainerHighest
            border.width: toggle.checked ? 0 : 1
            border.color: Theme.colors.outline
            Rectangle {
                x: toggle.checked ? parent.width - width - 4 : 4
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: toggle.checked ? Theme.colors.onPrimary : Theme.colors.outline
                Behavior on x {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 150 }
                }
            }
        }
        // The shown state follows `value` only.
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => row.value)
            row.toggled(wanted)
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A row with a trailing switch: the title semi-bold, the description muted
// below it and, when `iconName` is set, a leading icon. It shows `value` and
// reports a tap on the switch or anywhere on the row as `toggled(!value)`
// without changing the value itself. Disabled (`enabled: false`, the form of
// a row without a callback) it is dimmed and ignores taps.
SettingsRow {
    id: row
    property bool value: false
    property color switchColor: Theme.colors.primary
    signal toggled(bool wanted)

    chevron: false
    titleWeight: 600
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
            color: toggle.checked ? row.switchColor : Theme.colors.surfaceContainerHighest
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

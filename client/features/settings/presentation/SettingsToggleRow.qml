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
        // The shown state follows `value` only.
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => row.value)
            row.toggled(wanted)
        }
    }
}

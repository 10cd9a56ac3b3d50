pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One device list of the device check: `emptyText` when the list is empty
// (or there is none), else a drop-down of "Default" and the devices, the
// system default marked; `picked(id)` with "" for "Default".
AudioDeviceSection {
    id: picker
    property string emptyText
    property string listName
    property string selected
    signal picked(string id)

    Item {
        id: body
        readonly property var list: picker.devices ? picker.devices[picker.listName] : []
        readonly property bool empty: !list || list.length === 0
        Layout.fillWidth: true
        implicitHeight: empty ? emptyLine.implicitHeight : combo.implicitHeight
        Text {
            id: emptyLine
            objectName: picker.objectName + "Empty"
            visible: body.empty
            text: picker.emptyText
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        ComboBox {
            id: combo
            objectName: picker.objectName + "Combo"
            visible: !body.empty
            width: body.width
            textRole: "text"
            valueRole: "value"
            displayText: currentIndex <= 0 ? "Default" : currentText
            model: VoiceSettingsForms.deviceChoices(body.list)
            currentIndex: Math.max(0, indexOfValue(picker.selected))
            onActivated: picker.picked(currentValue)
            font.family: Theme.fontFamily
            font.pixelSize: 14
            background: Rectangle {
                implicitHeight: 40
                radius: 10
                color: Theme.colors.surfaceContainerHighest
            }
            contentItem: Text {
                leftPadding: 12
                rightPadding: combo.indicator.width + 8
                text: combo.displayText
                color: Theme.colors.onSurface
                font: combo.font
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// An error-coloured "Danger Zone" block with a text and one filled button per
// action: `actions: [{icon, label, action, name}]`.
Rectangle {
    id: zone
    property string text
    property var actions: []

    implicitHeight: layout.implicitHeight + 32
    radius: 20
    color: Theme.alpha(Theme.colors.error, 8)
    border.width: 1
    border.color: Theme.alpha(Theme.colors.error, 40)

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 10
        RowLayout {
            spacing: 8
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: "dialog-warning-symbolic"
                color: Theme.colors.error
            }
            Text {
                text: "Danger Zone"
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: 600
            }
        }
        Text {
            Layout.fillWidth: true
            text: zone.text
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Repeater {
            model: zone.actions
            delegate: DangerButton {
                required property var modelData
                objectName: modelData.name ?? ""
                text: modelData.label
                leadingIcon: modelData.icon ?? ""
                onClicked: modelData.action()
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Marlune

// The block of destructive actions: the error container at 30 % with an
// error border at 30 %, the "Danger Zone" header in the error colour, one
// filled error button per `DangerAction` in order, then the description.
Rectangle {
    id: zone
    property string description
    property list<DangerAction> actions

    implicitHeight: layout.implicitHeight + 32
    radius: 16
    color: Theme.alpha(Theme.colors.errorContainer, 30)
    border.width: 1
    border.color: Theme.alpha(Theme.colors.error, 30)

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
        Repeater {
            model: zone.actions
            delegate: DangerButton {
                required property DangerAction modelData
                Layout.alignment: Qt.AlignLeft
                objectName: modelData.name
                text: modelData.label
                leadingIcon: modelData.iconName
                onClicked: modelData.pressed()
            }
        }
        Text {
            objectName: "dangerZoneDescription"
            Layout.fillWidth: true
            text: zone.description
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}

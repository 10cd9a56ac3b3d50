pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Asks for a notification level: "Inherit server default" (when offered),
// "All messages", "Only @mentions", "Nothing", the current one checked.
// Choosing one closes the dialog and reports it through `picked`; closing
// it otherwise reports nothing.
ThemedDialog {
    id: picker
    objectName: "NotificationLevelPicker"
    width: Math.min(360, (parent ? parent.width : 360) - 48)
    property bool offerInherit: false
    // Wire numbers: inherit 0, none 1, mentions only 2, all 3.
    property int currentLevel: 1
    signal picked(int level)

    ColumnLayout {
        width: picker.availableWidth
        spacing: 0
        Repeater {
            model: ListModel {
                ListElement { level: 0; label: "Inherit server default"; iconName: "turn-right" }
                ListElement { level: 3; label: "All messages"; iconName: "bell-active" }
                ListElement { level: 2; label: "Only @mentions"; iconName: "at-sign" }
                ListElement { level: 1; label: "Nothing"; iconName: "bell-off" }
            }
            delegate: ItemDelegate {
                id: option
                required property int level
                required property string label
                required property string iconName
                objectName: "levelOption_" + level
                visible: level !== 0 || picker.offerInherit
                Layout.fillWidth: true
                Layout.preferredHeight: visible ? 48 : 0
                background: Rectangle {
                    radius: 12
                    color: option.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 12
                    ThemeIcon {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        name: option.iconName
                        color: Theme.colors.onSurfaceVariant
                    }
                    Text {
                        Layout.fillWidth: true
                        text: option.label
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                    }
                    ThemeIcon {
                        objectName: "levelChecked"
                        visible: option.level === picker.currentLevel
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        name: "check"
                        color: Theme.colors.primary
                    }
                }
                onClicked: {
                    picker.picked(option.level)
                    picker.close()
                }
            }
        }
    }
}

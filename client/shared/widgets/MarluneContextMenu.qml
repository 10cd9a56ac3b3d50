pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The one popup menu: rounded corners of radius 20, entries 48 pixels high.
// `entries` holds `label`, `icon`, `action` and `destructive` (icon and text
// in the error colour); choosing one closes the menu and reports its action.
// Open it with `popup(x, y)` at the point it belongs to.
Menu {
    id: menu
    property var entries: []
    property bool destroyOnClose: false
    signal chosen(string action)

    onClosed: if (destroyOnClose) destroy()
    padding: 8
    font.family: Theme.fontFamily

    background: Rectangle {
        implicitWidth: 240
        radius: 20
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
    }

    Instantiator {
        model: menu.entries
        delegate: MenuItem {
            id: entry
            required property var modelData
            objectName: "menuEntry_" + modelData.action
            text: modelData.label
            height: 48
            leftPadding: 16
            rightPadding: 16
            onTriggered: menu.chosen(modelData.action)
            background: Rectangle {
                radius: 12
                color: entry.highlighted ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
            }
            contentItem: Row {
                spacing: 12
                ThemeIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    name: entry.modelData.icon
                    color: entry.modelData.destructive ? Theme.colors.error
                                                       : Theme.colors.onSurfaceVariant
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.text
                    color: entry.modelData.destructive ? Theme.colors.error : Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                }
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
}

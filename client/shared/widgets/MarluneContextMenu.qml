pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The one popup menu (usually opened through
// `ContextMenus.showMarluneContextMenu`): the high surface container at 95 %
// with an outline border, corners of radius 20, elevation 8, contents clipped.
// `entries` hold `label`, `icon`, `action`, `onTap`, `destructive` (icon and
// label in the error colour), `enabled` (default true; a disabled entry is
// dimmed and cannot be chosen) and `divider` (a 16-pixel separator line; the
// other fields are ignored, see `ContextMenus.divider`). Choosing an entry
// closes the menu, then reports `chosen(action)` and runs its `onTap`.
// Dismissing it (a click outside, Escape) runs nothing. Open it at a point
// with `popup(x, y)`; it is moved inside the window when it would overflow.
Menu {
    id: menu
    property var entries: []
    property bool destroyOnClose: false
    signal chosen(string action)

    onClosed: if (destroyOnClose) destroy()
    padding: 8
    margins: 0
    font.family: Theme.fontFamily

    function choose(entry: var) {
        if (entry.divider === true || entry.enabled === false)
            return
        menu.close()
        menu.chosen(entry.action ?? "")
        if (typeof entry.onTap === "function")
            entry.onTap()
    }

    background: Item {
        implicitWidth: 240
        SoftShadow {
            anchors.fill: parent
            radius: 20
            spread: 8
            offsetY: 4
        }
        Rectangle {
            objectName: "contextMenuSurface"
            anchors.fill: parent
            radius: 20
            antialiasing: true
            color: Theme.alpha(Theme.colors.surfaceContainerHigh, 95)
            border.width: 1
            border.color: Theme.colors.outline
        }
    }
    contentItem: ListView {
        implicitHeight: contentHeight
        model: menu.contentModel
        interactive: Window.window ? contentHeight + menu.topPadding + menu.bottomPadding
                                     > Window.window.height : false
        clip: true
        currentIndex: menu.currentIndex
    }

    Instantiator {
        model: menu.entries
        delegate: MenuItem {
            id: entry
            required property var modelData
            required property int index
            readonly property bool divider: modelData.divider === true
            readonly property bool destructive: !divider && modelData.destructive === true
            objectName: divider ? "menuDivider" : "menuEntry_" + (modelData.action ?? index)
            text: divider ? "" : modelData.label
            enabled: !divider && modelData.enabled !== false
            height: divider ? 16 : 48
            implicitHeight: height
            leftPadding: 16
            rightPadding: 16
            topPadding: divider ? 0 : 10
            bottomPadding: divider ? 0 : 10
            // The menu closes itself on a choice; the entry's action runs after.
            onTriggered: menu.choose(modelData)
            background: Rectangle {
                radius: 12
                color: entry.highlighted && !entry.divider ? Theme.alpha(Theme.colors.onSurface, 8)
                                                           : "transparent"
            }
            contentItem: Item {
                implicitHeight: entry.divider ? 16 : 28
                Rectangle {
                    visible: entry.divider
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.colors.outlineVariant
                }
                Row {
                    visible: !entry.divider
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    opacity: entry.enabled ? 1 : 0.4
                    ThemeIcon {
                        objectName: "menuEntryIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        name: entry.modelData.icon ?? ""
                        color: entry.destructive ? Theme.colors.error : Theme.colors.onSurface
                    }
                    Text {
                        objectName: "menuEntryLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.text
                        color: entry.destructive ? Theme.colors.error : Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
}

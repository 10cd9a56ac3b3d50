pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// A message's menu, opened at a point of the window (pulled in from the
// right and bottom edges): its entries as the flags read at opening give
// them; choosing one closes the menu, then runs it. A tap outside closes it.
Popup {
    id: menu
    objectName: "messageContextMenu"
    required property MessageActions actions
    property var entries: []
    property string messageId
    // The pin state as it was when the menu opened.
    readonly property bool pinned: entries.some(e => e.entry === "unpin")
    signal chosen(string entry)

    function openAt(messageId: string, globalPos: point) {
        menu.messageId = messageId
        menu.entries = actions.entries(messageId)
        const host = parent
        const local = host.mapFromGlobal(globalPos.x, globalPos.y)
        const at = actions.menuPosition(Qt.point(local.x, local.y), Qt.size(host.width, host.height))
        x = at.x
        y = at.y
        open()
    }

    parent: T.Overlay.overlay
    width: 220
    padding: 6
    modal: false
    dim: false
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
    }
    Column {
        width: menu.availableWidth
        spacing: 0
        Repeater {
            model: menu.entries
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                readonly property bool divider: modelData.entry === "divider"
                readonly property color tint: modelData.destructive
                                              ? Theme.colors.error
                                              : (modelData.entry === "report" ? "#e67e22" : Theme.colors.onSurface)
                objectName: divider ? "menuDivider" : "menuEntry_" + modelData.entry
                width: parent ? parent.width : 200
                enabled: !divider
                text: modelData.label
                implicitHeight: divider ? 9 : 40
                hoverEnabled: true
                background: Rectangle {
                    radius: 8
                    color: entry.hovered && !entry.divider ? Theme.colors.surfaceContainerHighest : "transparent"
                    Rectangle {
                        visible: entry.divider
                        anchors.centerIn: parent
                        width: parent.width - 8
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                }
                contentItem: Row {
                    visible: !entry.divider
                    spacing: 12
                    ThemeIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        color: entry.tint
                        name: ({
                            copy: "copy", reply: "mail-reply-sender-symbolic",
                            thread: "chat-bubble-outline", react: "face-smile-symbolic",
                            pin: "view-pin-symbolic", unpin: "view-pin-symbolic",
                            edit: "edit", "delete": "user-trash-symbolic",
                            moderate: "security-high-symbolic", report: "dialog-warning-symbolic"
                        })[entry.modelData.entry] || ""
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.text
                        color: entry.tint
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
                onClicked: {
                    menu.close()
                    menu.chosen(entry.modelData.entry)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The status menu: online, away, busy and "Invisible", each with its dot,
// the current one checked. `picked` gets the chosen status; closing without
// a choice gives nothing.
Menu {
    id: menu
    objectName: "UserStatusMenu"
    property string current: "offline"
    signal picked(string status)

    width: 200
    padding: 6

    background: Rectangle {
        radius: 20
        color: Theme.alpha(Theme.colors.surfaceContainerHigh, 96)
        border.width: 1
        border.color: Theme.colors.outlineVariant
        SoftShadow {
            z: -1
            anchors.fill: parent
            radius: 20
            spread: 8
            offsetY: 4
        }
    }

    component StatusEntry: MenuItem {
        id: entry
        required property int index
        property string current
        signal chosen(string status)
        readonly property statusLook look: UserMenuRules.statusAt(entry.index)
        objectName: "statusEntry_" + look.status
        height: 48
        onTriggered: entry.chosen(entry.look.status)
        background: Rectangle {
            radius: 14
            color: entry.highlighted ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
        }
        contentItem: Row {
            spacing: 12
            leftPadding: 8
            Item {
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "statusDot"
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    radius: 6
                    color: entry.look.colour
                }
            }
            Text {
                objectName: "statusLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: 110
                text: entry.look.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            ThemeIcon {
                objectName: "statusCheck"
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                visible: entry.look.status === entry.current
                name: "check"
                color: Theme.colors.primary
            }
        }
    }

    StatusEntry { index: 0; current: menu.current; onChosen: status => menu.picked(status) }
    StatusEntry { index: 1; current: menu.current; onChosen: status => menu.picked(status) }
    StatusEntry { index: 2; current: menu.current; onChosen: status => menu.picked(status) }
    StatusEntry { index: 3; current: menu.current; onChosen: status => menu.picked(status) }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Add a Server": three choices, each closing the dialog before it is
// reported, and "Cancel".
ThemedDialog {
    id: chooser
    objectName: "AddServerDialog"
    title: "Add a Server"
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    signal createServer()
    signal joinServer()
    signal browseServers()

    ColumnLayout {
        width: chooser.availableWidth
        spacing: 8
        Repeater {
            model: ListModel {
                ListElement { choice: "create"; iconName: "add"; title: "Create a Server"; subtitle: "Start your own community" }
                ListElement { choice: "join"; iconName: "person-add"; title: "Join a Server"; subtitle: "Enter an invite code" }
                ListElement { choice: "browse"; iconName: "people"; title: "Browse Public Servers"; subtitle: "Discover new communities" }
            }
            delegate: ItemDelegate {
                id: tile
                required property string choice
                required property string iconName
                required property string title
                required property string subtitle
                objectName: "addServer_" + choice
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                leftPadding: 16
                rightPadding: 16
                background: Rectangle {
                    radius: 16
                    color: tile.hovered ? Theme.colors.surfaceContainerHighest
                                        : Theme.colors.surfaceContainer
                    border.width: 1
                    border.color: Theme.colors.outlineVariant
                }
                contentItem: RowLayout {
                    spacing: 14
                    Rectangle {
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 14
                        color: Theme.colors.primaryContainer
                        ThemeIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            name: tile.iconName
                            color: Theme.colors.onPrimaryContainer
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: tile.title
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                            font.weight: 600
                        }
                        Text {
                            text: tile.subtitle
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                    ThemeIcon {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        name: "chevron-right"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                onClicked: {
                    chooser.close()
                    if (choice === "create")
                        chooser.createServer()
                    else if (choice === "join")
                        chooser.joinServer()
                    else
                        chooser.browseServers()
                }
            }
        }
    }

    footer: RowLayout {
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "addServerCancel"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: chooser.close()
        }
    }
}

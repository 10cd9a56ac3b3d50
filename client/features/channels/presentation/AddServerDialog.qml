import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Add a Server": create, join with an invite, or browse the directory. Each
// option closes the chooser before it is reported, so the caller's next
// dialog or page never opens over it; "Cancel" and dismissing report nothing.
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
        AddServerOptionTile {
            objectName: "addServer_create"
            iconName: "add-circle-outline"
            title: "Create a Server"
            subtitle: "Start your own community"
            onChosen: {
                chooser.close()
                chooser.createServer()
            }
        }
        AddServerOptionTile {
            objectName: "addServer_join"
            iconName: "link"
            title: "Join a Server"
            subtitle: "Enter an invite code"
            onChosen: {
                chooser.close()
                chooser.joinServer()
            }
        }
        AddServerOptionTile {
            objectName: "addServer_browse"
            iconName: "explore"
            title: "Browse Public Servers"
            subtitle: "Discover new communities"
            onChosen: {
                chooser.close()
                chooser.browseServers()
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

    // One option: a rounded card tapped over its whole area.
    component AddServerOptionTile: ItemDelegate {
        id: tile
        property string iconName
        property string title
        property string subtitle
        signal chosen()
        Accessible.name: title
        Accessible.description: subtitle
        Layout.fillWidth: true
        Layout.preferredHeight: 64
        leftPadding: 16
        rightPadding: 16
        background: Rectangle {
            radius: 16
            color: tile.hovered ? Theme.colors.surfaceContainerHighest : Theme.colors.surfaceContainer
            border.width: 1
            border.color: Theme.colors.outlineVariant
        }
        contentItem: RowLayout {
            spacing: 14
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 12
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
                    Layout.fillWidth: true
                    text: tile.title
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 600
                }
                Text {
                    Layout.fillWidth: true
                    text: tile.subtitle
                    elide: Text.ElideRight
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
        onClicked: tile.chosen()
    }
}

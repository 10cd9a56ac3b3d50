pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// A directory server's details as a bottom sheet: the name with "Join
// Server" or "Leave" (pressing it closes the sheet at once), the large icon,
// "Public Server", the member count, "About" with the description and the
// creation date.
Popup {
    id: sheet
    objectName: "serverDetailSheet"
    property var server: ({})
    property bool destroyOnClose: false
    signal joinAsked(string serverId)
    signal leaveAsked(string serverId)

    onClosed: if (destroyOnClose) destroy()
    parent: T.Overlay.overlay
    modal: true
    x: 0
    y: parent ? parent.height - height : 0
    width: parent ? parent.width : 0
    padding: 20
    background: Rectangle {
        color: Theme.colors.surfaceContainerHigh
        radius: 20
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "sheetName"
                Layout.fillWidth: true
                text: sheet.server.name ?? ""
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: 700
                elide: Text.ElideRight
            }
            ThemedButton {
                objectName: sheet.server.joined ? "sheetLeave" : "sheetJoin"
                kind: sheet.server.joined ? "outlined" : "filled"
                text: sheet.server.joined ? "Leave" : "Join Server"
                labelColor: sheet.server.joined ? Theme.colors.error : "white"
                background: Rectangle {
                    radius: height / 2
                    color: sheet.server.joined ? "transparent" : "#F5B4BE"
                    border.width: sheet.server.joined ? 1 : 0
                    border.color: Theme.colors.error
                }
                onClicked: {
                    const id = sheet.server.serverId
                    const joined = sheet.server.joined
                    sheet.close()
                    if (joined)
                        sheet.leaveAsked(id)
                    else
                        sheet.joinAsked(id)
                }
            }
        }
        RowLayout {
            spacing: 16
            ServerIcon {
                size: 64
                iconUrl: sheet.server.iconUrl ?? ""
                name: sheet.server.name ?? ""
            }
            ColumnLayout {
                spacing: 6
                RowLayout {
                    visible: sheet.server.isPublic === true
                    spacing: 6
                    ThemeIcon {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        name: "web-browser-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                    Text {
                        text: "Public Server"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
                RowLayout {
                    spacing: 6
                    ThemeIcon {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        name: "people"
                        color: Theme.colors.onSurfaceVariant
                    }
                    Text {
                        objectName: "sheetMembers"
                        text: sheet.server.sheetMembers ?? ""
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
            }
        }
        Text {
            text: "About"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: 600
        }
        Text {
            objectName: "sheetDescription"
            Layout.fillWidth: true
            text: sheet.server.description ?? ""
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "sheetCreated"
            text: "Created " + (sheet.server.fullDate ?? "")
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One channel's permission overrides: the server's roles and members on the
// left, the selected target's cells (inherit, allow, deny; a tap cycles) on
// the right, and Save for that target. Loads when created.
Rectangle {
    id: screen
    objectName: "ChannelPermissionsScreen"
    color: Theme.colors.surfaceContainerLowest

    property string channelId
    property string channelName
    property string serverId
    property bool shown: true

    Component.onCompleted: perms.load()
    Component.onDestruction: shown = false

    ChannelPermissionsModel {
        id: perms
        channelId: screen.channelId
        serverId: screen.serverId
    }

    function save() {
        perms.save().then(() => {
            if (screen.shown)
                SnackBars.showSuccess("Permissions saved")
        }, failure => {
            if (screen.shown)
                SnackBars.showComposedError("Failed to save: " + failure)
        })
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Permissions: #" + screen.channelName
    }

    Item {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        CircularProgress {
            objectName: "permissionsLoading"
            anchors.centerIn: parent
            visible: perms.loading
            color: Theme.colors.primary
        }

        ColumnLayout {
            objectName: "permissionsError"
            anchors.centerIn: parent
            width: Math.min(420, parent.width - 48)
            visible: !perms.loading && perms.hasError
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Error loading permissions"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 600
            }
            Text {
                objectName: "permissionsErrorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: perms.error
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            ThemedButton {
                objectName: "permissionsRetry"
                Layout.alignment: Qt.AlignHCenter
                kind: "outlined"
                text: "Retry"
                onClicked: perms.load()
            }
        }

        RowLayout {
            anchors.fill: parent
            visible: !perms.loading && !perms.hasError
            spacing: 0

            ColumnLayout {
                Layout.preferredWidth: 220
                Layout.maximumWidth: 220
                Layout.fillWidth: false
                Layout.fillHeight: true
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: [{name: "tab_roles", label: "ROLES"}, {name: "tab_members", label: "MEMBERS"}]
                        delegate: ItemDelegate {
                            id: tabButton
                            required property var modelData
                            required property int index
                            readonly property bool current: perms.tab === index
                            objectName: modelData.name
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            height: 44
                            onClicked: perms.selectTab(index)
                            background: Rectangle {
                                color: "transparent"
                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: tabButton.current ? 3 : 1
                                    color: tabButton.current ? Theme.colors.primary : Theme.colors.outlineVariant
                                }
                            }
                            contentItem: Text {
                                text: tabButton.modelData.label
                                horizontalAlignment: Text.AlignHCenter
                                color: tabButton.current ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: 600
                            }
                        }
                    }
                }
                Text {
                    objectName: "noMembers"
                    Layout.margins: 16
                    visible: perms.tab === 1 && perms.membersEmpty
                    text: "No members"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                ListView {
                    objectName: "targetList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: perms.tab === 0 ? perms.roles : perms.members
                    delegate: ItemDelegate {
                        id: tile
                        required property string targetId
                        required property string name
                        required property color color
                        required property bool hasColor
                        required property bool edited
                        required property bool selected
                        objectName: (perms.tab === 0 ? "role_" : "member_") + targetId
                        width: ListView.view.width
                        height: 40
                        onClicked: perms.tab === 0 ? perms.selectRole(targetId) : perms.selectMember(targetId)
                        background: Rectangle {
                            color: tile.selected ? Theme.alpha(Theme.colors.primary, 40) : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 10
                            Rectangle {
                                visible: perms.tab === 0 && tile.hasColor
                                Layout.preferredWidth: 12
                                Layout.preferredHeight: 12
                                radius: 6
                                color: tile.color
                            }
                            ThemeIcon {
                                visible: perms.tab === 1 || !tile.hasColor
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                name: perms.tab === 0 ? "security-high-symbolic" : "person"
                                color: Theme.colors.onSurfaceVariant
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tile.name
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                font.weight: tile.selected ? 600 : 400
                                elide: Text.ElideRight
                            }
                            ThemeIcon {
                                objectName: "editedMark"
                                visible: tile.edited
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                name: "edit"
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                    }
                }
            }

            Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.colors.outlineVariant }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Text {
                    objectName: "selectPrompt"
                    anchors.centerIn: parent
                    visible: !perms.hasSelection
                    text: perms.tab === 0 ? "Select a role to edit permissions"
                                          : "Select a member to edit permissions"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    visible: perms.hasSelection
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        ThemeIcon {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            name: perms.tab === 0 ? "security-high-symbolic" : "person"
                            color: Theme.colors.primary
                        }
                        Text {
                            objectName: "targetName"
                            Layout.fillWidth: true
                            text: perms.selectedName
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 17
                            font.weight: 600
                            elide: Text.ElideRight
                        }
                        ThemedButton {
                            objectName: "overrideSave"
                            leadingIcon: "document-save-symbolic"
                            text: "Save"
                            onClicked: screen.save()
                        }
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }
                    ListView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: perms.cells
                        delegate: ItemDelegate {
                            id: row
                            required property double bit
                            required property string label
                            required property string description
                            required property string cell
                            objectName: "cell_" + bit
                            width: ListView.view.width
                            height: 56
                            onClicked: perms.cycleCell(bit)
                            contentItem: RowLayout {
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        text: row.label
                                        color: Theme.colors.onSurface
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 14
                                        font.weight: 600
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: row.description
                                        color: Theme.colors.onSurfaceVariant
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 12
                                        elide: Text.ElideRight
                                    }
                                }
                                PermissionStateMark {
                                    objectName: "cellMark"
                                    cell: row.cell
                                    filled: row.cell !== "inherit"
                                }
                            }
                        }
                    }
                    RowLayout {
                        objectName: "legend"
                        spacing: 16
                        Repeater {
                            model: [{state: "inherit", label: "Inherit"}, {state: "allow", label: "Allow"},
                                    {state: "deny", label: "Deny"}]
                            delegate: RowLayout {
                                required property var modelData
                                spacing: 6
                                PermissionStateMark { cell: parent.modelData.state; filled: false; size: 16 }
                                Text {
                                    text: parent.modelData.label
                                    color: Theme.colors.onSurfaceVariant
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

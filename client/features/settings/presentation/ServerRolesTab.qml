pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The Roles tab: one card per role with its member count (the default role
// last, the others by position), and one inline editor at a time, at the top
// for a new role or below the edited role's card. The editor holds the
// pending name, colour and bits; bits it does not list keep their values.
Item {
    id: tab
    property string serverId
    property ServerSettingsModel model
    property ServerSettingsNotifier settings

    property string editingRoleId: ""
    property bool isCreating: false
    property string roleName: ""
    property real selectedColor: 0xFF99AAB5
    property real permissionBits: 0
    readonly property bool editorOpen: isCreating || editingRoleId.length > 0
    property bool shown: true
    Component.onDestruction: shown = false

    // The pending values first: the editor opens on them.
    function startCreate() {
        roleName = ""
        selectedColor = 0xFF99AAB5
        permissionBits = 0
        editingRoleId = ""
        isCreating = true
    }
    function startEdit(roleId: string, name: string, hasColor: bool, colorValue: real,
                       bits: real) {
        roleName = name
        selectedColor = hasColor ? colorValue : 0xFF99AAB5
        permissionBits = bits
        isCreating = false
        editingRoleId = roleId
    }
    function cancelEdit() {
        isCreating = false
        editingRoleId = ""
    }
    function saveRole() {
        if (settings === null)
            return
        const name = roleName.trim()
        const creating = isCreating
        const answer = creating ? settings.addRole(serverId, name, selectedColor, permissionBits)
                                : settings.editRole(editingRoleId, name, selectedColor, permissionBits)
        answer.then(ok => {
            if (!tab.shown)
                return
            if (ok) {
                tab.cancelEdit()
                SnackBars.showSuccess(creating ? "Role created" : "Role updated")
            } else {
                SnackBars.showComposedError("Failed to save role", 4000)
            }
        })
    }
    function deleteRole(roleId: string, name: string): ServerConfirmDialog {
        const dialog = confirmDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            title: ServerSettingsForms.deleteRoleTitle(name),
            text: "This role will be removed from all members.",
            confirmLabel: "Delete"
        }) as ServerConfirmDialog
        dialog.confirmed.connect(() => {
            if (!tab.shown || tab.settings === null)
                return
            tab.settings.dropRole(roleId).then(ok => {
                if (ok)
                    SnackBars.showSuccess("Role deleted")
                else
                    SnackBars.showComposedError("Failed to delete role")
            })
        })
        dialog.open()
        return dialog
    }

    RowLayout {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(648, tab.width - 48)
        Text {
            objectName: "tabTitle"
            Layout.fillWidth: true
            text: "Roles"
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
        }
        ServerHeaderAction {
            objectName: "createRoleButton"
            text: "Create Role"
            hasAction: !tab.editorOpen
            onClicked: tab.startCreate()
        }
    }

    SettingsList {
        objectName: "rolesList"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        outerSpacing: 16
        spacing: 8

        // Made from its file: a component of this file is bound to it.
        Loader {
            active: tab.isCreating
            visible: active
            source: "ServerRoleEditor.qml"
            onLoaded: (item as ServerRoleEditor).owner = tab
        }
        Column {
            spacing: 8
            Repeater {
                model: tab.model !== null ? tab.model.roleCards : null
                delegate: Column {
                    id: entry
                    required property string roleId
                    required property string name
                    required property bool hasColor
                    required property string roleColor
                    required property var colorValue
                    required property var permissions
                    required property bool isDefault
                    required property string countText
                    readonly property bool editing: tab.editingRoleId === roleId
                    width: parent.width
                    spacing: 8
                    Rectangle {
                        objectName: "roleCard_" + entry.roleId
                        width: parent.width
                        implicitHeight: 60
                        height: implicitHeight
                        radius: 16
                        color: entry.editing ? Theme.colors.surfaceContainerHighest
                                             : Theme.colors.surfaceContainerHigh
                        TapHandler {
                            enabled: !entry.isDefault
                            onTapped: {
                                if (entry.editing)
                                    tab.cancelEdit()
                                else
                                    tab.startEdit(entry.roleId, entry.name, entry.hasColor,
                                                  entry.colorValue, entry.permissions)
                            }
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 8
                            spacing: 12
                            Rectangle {
                                width: 16
                                height: 16
                                radius: 8
                                color: entry.hasColor ? entry.roleColor : Theme.colors.onSurfaceVariant
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    objectName: "roleCardName"
                                    Layout.fillWidth: true
                                    text: entry.name
                                    color: Theme.colors.onSurface
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 15
                                    font.weight: 600
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "roleCardCount"
                                    text: entry.countText
                                    color: Theme.colors.onSurfaceVariant
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                }
                            }
                            RoundButton {
                                objectName: "editRoleButton"
                                visible: !entry.isDefault
                                enabled: !entry.editing
                                flat: true
                                ToolTip.visible: hovered
                                ToolTip.text: "Edit"
                                onClicked: tab.startEdit(entry.roleId, entry.name, entry.hasColor,
                                                         entry.colorValue, entry.permissions)
                                contentItem: ThemeIcon {
                                    name: "document-edit-symbolic"
                                    color: Theme.colors.onSurfaceVariant
                                    opacity: parent.enabled ? 1 : 0.4
                                }
                            }
                            RoundButton {
                                objectName: "deleteRoleButton"
                                visible: !entry.isDefault
                                flat: true
                                ToolTip.visible: hovered
                                ToolTip.text: "Delete"
                                onClicked: tab.deleteRole(entry.roleId, entry.name)
                                contentItem: ThemeIcon {
                                    name: "user-trash-symbolic"
                                    color: Theme.colors.error
                                }
                            }
                        }
                    }
                    Loader {
                        width: parent.width
                        active: entry.editing
                        visible: active
                        source: "ServerRoleEditor.qml"
                        onLoaded: (item as ServerRoleEditor).owner = tab
                    }
                }
            }
        }
    }

    Component { id: confirmDialog; ServerConfirmDialog {} }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Marlune

// The Roles tab's inline editor, for a new role or the one being edited: the
// name (at most 50 characters, with a counter), the 16 colour presets, the
// permission groups as check boxes and "Cancel" with "Create" or "Save",
// enabled while the trimmed name is not empty. It edits `owner`'s pending values.
Rectangle {
    id: editor
    objectName: "roleEditor"
    property var owner: null
    readonly property bool ready: owner !== null
    onOwnerChanged: nameField.text = owner !== null ? owner.roleName : ""
    implicitHeight: editorColumn.implicitHeight + 32
    radius: 20
    color: Theme.colors.surfaceContainerHighest
    border.width: 1
    border.color: Theme.alpha(Theme.colors.primary, 30)

    component GroupText: Text {
        color: Theme.alpha(Theme.colors.onSurfaceVariant, 60)
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.0
    }

    ColumnLayout {
        id: editorColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 10
        SettingsSectionHeader { Layout.fillWidth: true; title: "Role Name" }
        ServerSettingsField {
            objectName: "roleNameField"
            Layout.fillWidth: true
            placeholderText: "e.g. Moderator"
            maximumLength: 50
            id: nameField
            onTextChanged: if (editor.ready) editor.owner.roleName = text
            rightPadding: 56
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: parent.length + "/50"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }
        SettingsSectionHeader { Layout.fillWidth: true; title: "Role Color" }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: ServerSettingsForms.presetColors()
                delegate: Rectangle {
                    id: swatch
                    required property var modelData
                    readonly property bool chosen: editor.ready && editor.owner.selectedColor === modelData
                    objectName: "colorPreset"
                    width: 32
                    height: 32
                    radius: 16
                    color: ServerSettingsForms.colorText(modelData)
                    border.width: chosen ? 2.5 : 0
                    border.color: "white"
                    Rectangle {
                        visible: swatch.chosen
                        anchors.centerIn: parent
                        width: 40
                        height: 40
                        radius: 20
                        z: -1
                        color: "transparent"
                        border.width: 4
                        border.color: Theme.alpha(swatch.color, 50)
                    }
                    ThemeIcon {
                        visible: swatch.chosen
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        name: "object-select-symbolic"
                        color: "white"
                    }
                    TapHandler { onTapped: editor.owner.selectedColor = swatch.modelData }
                }
            }
        }
        SettingsSectionHeader { Layout.fillWidth: true; title: "Permissions" }
        Repeater {
            model: ServerSettingsForms.permissionGroups()
            delegate: ColumnLayout {
                id: group
                required property var modelData
                Layout.fillWidth: true
                spacing: 2
                GroupText {
                    objectName: "permissionGroupLabel"
                    Layout.topMargin: 6
                    text: group.modelData.label
                }
                Repeater {
                    model: group.modelData.rows
                    delegate: RowLayout {
                        id: permRow
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                text: permRow.modelData.name
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                            Text {
                                Layout.fillWidth: true
                                text: permRow.modelData.description
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                        }
                        ThemedCheckBox {
                            objectName: "permissionBox_" + permRow.modelData.bit
                            checked: editor.ready && ServerSettingsForms.hasBit(
                                         editor.owner.permissionBits, permRow.modelData.bit)
                            onToggled: editor.owner.permissionBits = ServerSettingsForms.withBit(
                                           editor.owner.permissionBits, permRow.modelData.bit, checked)
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "roleEditorCancel"
                kind: "text"
                text: "Cancel"
                onClicked: editor.owner.cancelEdit()
            }
            ThemedButton {
                objectName: "roleEditorSave"
                text: editor.ready && editor.owner.isCreating ? "Create" : "Save"
                enabled: editor.ready && editor.owner.roleName.trim().length > 0
                onClicked: editor.owner.saveRole()
            }
        }
    }
}

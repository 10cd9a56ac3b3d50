pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Marlune

// The Overview tab: the server's icon, name, description and visibility.
// The fields are filled once from the loaded server; "Save Changes" sends the
// name (none when the field is visually empty), the trimmed description and
// the visibility. The icon is picked, cropped and sent as a 512 x 512 JPEG.
// The owner also finds the danger zone: transfer the ownership, or delete
// the server after typing its exact name.
Item {
    id: tab
    property string serverId
    property ServerSettingsModel model
    property ServerSettingsNotifier settings
    property ServersNotifier servers
    property serverPermissions perms
    // The settings page closes (after a deletion).
    signal pageDone()

    readonly property bool mayEdit: ServerSettingsForms.mayEditOverview(perms)
    readonly property bool isOwner: model !== null && model.isOwner
    property bool isPublic: false
    property bool initialized: false
    property bool uploadingIcon: false
    property bool shown: true
    Component.onDestruction: shown = false
    readonly property bool saving: model !== null && model.saving
    readonly property bool hasChanges: model !== null
                                       && model.hasChanges(nameField.text, descField.text, isPublic)

    function initFromServer() {
        if (initialized || model === null || !model.ownsState)
            return
        nameField.text = model.serverName
        descField.text = model.serverDescription
        isPublic = model.serverIsPublic
        initialized = true
    }
    Component.onCompleted: initFromServer()
    Connections {
        target: tab.model
        function onChanged() { tab.initFromServer() }
    }

    function save() {
        if (settings === null)
            return
        const answer = settings.saveServer(serverId, ServerSettingsForms.saveName(nameField.text),
                                           ServerSettingsForms.saveDescription(descField.text),
                                           isPublic)
        answer.then(ok => {
            if (!tab.shown)
                return
            if (ok) {
                SnackBars.showSuccess("Server settings saved")
                if (tab.servers !== null)
                    tab.servers.loadServers()
            } else {
                SnackBars.showComposedError("Failed to save settings")
            }
        })
    }

    // The picked file's bytes (scaled to fit 2048 x 2048), then the crop.
    function iconPicked(file: url) {
        const answer = ProfileForms.readPicked(file)
        answer.then(bytes => {
            if (tab.shown)
                cropDialog.openWith(bytes)
        }, failure => {
            if (tab.shown)
                SnackBars.showComposedError("Failed to upload icon: " + failure)
        })
    }
    function iconCropped(bytes: var) {
        if (bytes === null || bytes === undefined || !tab.shown || tab.settings === null)
            return
        uploadingIcon = true
        const resized = ProfileForms.squareJpeg(bytes)
        resized.then(jpeg => tab.uploadIcon(jpeg), failure => tab.iconFailed(failure))
    }
    function uploadIcon(jpeg: var) {
        if (!tab.shown || tab.settings === null)
            return
        const answer = tab.settings.uploadIcon(tab.serverId, jpeg, "image/jpeg")
        answer.then(ok => {
            if (!tab.shown)
                return
            tab.uploadingIcon = false
            if (ok) {
                SnackBars.showSuccess("Server icon updated")
                if (tab.servers !== null)
                    tab.servers.loadServers()
            } else {
                SnackBars.showComposedError("Failed to update server icon")
            }
        }, failure => tab.iconFailed(failure))
    }
    function iconFailed(failure: string) {
        if (!tab.shown)
            return
        uploadingIcon = false
        SnackBars.showComposedError("Failed to upload icon: " + failure)
    }

    function showDeleteConfirmation(): ThemedDialog {
        const dialog = deleteDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            serverName: tab.model !== null ? tab.model.serverName : ""
        }) as ThemedDialog
        dialog.open()
        return dialog
    }
    function deleteServer() {
        if (settings === null)
            return
        const answer = settings.removeServer(serverId)
        answer.then(ok => {
            if (!tab.shown)
                return
            if (ok) {
                if (tab.servers !== null) {
                    tab.servers.forgetServer(tab.serverId)
                    tab.servers.selectServer("")
                }
                tab.pageDone()
            } else {
                SnackBars.showComposedError("Failed to delete server", 4000)
            }
        })
    }
    function showTransferOwnershipConfirmation(): TransferOwnershipDialog {
        const candidates = model !== null ? model.transferCandidates() : []
        if (candidates.length === 0) {
            SnackBars.showInfo("No other members to transfer ownership to.", 4000)
            return null
        }
        const dialog = transferDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true,
            serverId: tab.serverId,
            candidates: candidates,
            settings: tab.settings
        }) as TransferOwnershipDialog
        dialog.open()
        return dialog
    }

    // A card of the tab: the low surface container, an outline, radius 20.
    component Card: Rectangle {
        radius: 20
        color: Theme.colors.surfaceContainerLow
        border.width: 1
        border.color: Theme.alpha(Theme.colors.outlineVariant, 70)
    }
    component SectionDivider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.colors.outlineVariant
    }

    Text {
        id: title
        objectName: "tabTitle"
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(648, tab.width - 48)
        text: "Overview"
        color: Theme.colors.onSurface
        font: Theme.text.titleLarge.font
    }

    SettingsList {
        objectName: "overviewList"
        anchors.top: title.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        outerSpacing: 16

        InfoBanner {
            objectName: "overviewLockBanner"
            visible: !tab.mayEdit
            iconName: "system-lock-screen-symbolic"
            text: "You need the Manage Server permission to edit these settings."
        }

        Card {
            objectName: "serverInfoCard"
            implicitHeight: infoColumn.implicitHeight + 32
            ColumnLayout {
                id: infoColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 16
                spacing: 12
                RowLayout {
                    spacing: 16
                    Item {
                        Layout.preferredWidth: 80
                        Layout.preferredHeight: 80
                        ServerIcon {
                            objectName: "overviewServerIcon"
                            size: 80
                            iconUrl: tab.model !== null ? tab.model.serverIconUrl : ""
                            name: tab.model !== null ? tab.model.serverName : ""
                        }
                        RoundButton {
                            id: cameraButton
                            objectName: "changeIconButton"
                            x: 80 - width + 4
                            y: 80 - height + 4
                            implicitWidth: 30
                            implicitHeight: 30
                            enabled: tab.mayEdit && !tab.uploadingIcon
                            ToolTip.visible: hovered
                            ToolTip.text: "Change server icon"
                            onClicked: iconPicker.open()
                            background: Rectangle {
                                radius: width / 2
                                color: Theme.colors.primary
                                opacity: cameraButton.enabled ? 1 : 0.5
                            }
                            contentItem: Item {
                                ThemeIcon {
                                    anchors.centerIn: parent
                                    visible: !tab.uploadingIcon
                                    width: 16
                                    height: 16
                                    name: "camera-photo-symbolic"
                                    color: Theme.colors.onPrimary
                                }
                                CircularProgress {
                                    objectName: "iconUploadProgress"
                                    anchors.centerIn: parent
                                    visible: tab.uploadingIcon
                                    width: 14
                                    height: 14
                                    color: Theme.colors.onPrimary
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: "Server Information"
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.text.titleMedium.font.pixelSize
                            font.weight: 600
                        }
                        Text {
                            objectName: "overviewServerName"
                            Layout.fillWidth: true
                            text: tab.model !== null ? tab.model.serverName : ""
                            color: Theme.colors.onSurfaceVariant
                            font: Theme.text.bodySmall.font
                            elide: Text.ElideRight
                        }
                    }
                }
                SectionDivider {}
                SettingsSectionHeader { Layout.fillWidth: true; title: "Server Name" }
                ServerSettingsField {
                    id: nameField
                    objectName: "serverNameField"
                    Layout.fillWidth: true
                    placeholderText: "My Server"
                    maximumLength: 64
                    enabled: tab.mayEdit
                }
                SettingsSectionHeader {
                    Layout.fillWidth: true
                    title: "Description"
                    subtitle: "Tell people what this server is about"
                }
                TextArea {
                    id: descField
                    objectName: "serverDescriptionField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 3 * 20 + 20
                    enabled: tab.mayEdit
                    wrapMode: TextEdit.Wrap
                    placeholderText: "A place to hang out..."
                    placeholderTextColor: Theme.colors.onSurfaceVariant
                    color: enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    // At most 500 characters.
                    onTextChanged: {
                        if (length > 500)
                            remove(500, length)
                    }
                    background: Rectangle {
                        radius: 12
                        color: Theme.colors.surfaceContainerHighest
                        opacity: descField.enabled ? 1 : 0.6
                        border.width: descField.activeFocus ? 2 : 0
                        border.color: Theme.colors.primary
                    }
                }
                SectionDivider {}
                ThemedButton {
                    objectName: "saveServerButton"
                    Layout.alignment: Qt.AlignRight
                    text: tab.saving ? "" : "Save Changes"
                    leadingIcon: "document-save-symbolic"
                    busy: tab.saving
                    enabled: tab.mayEdit && tab.hasChanges && !tab.saving
                    onClicked: tab.save()
                }
            }
        }

        Card {
            objectName: "visibilityCard"
            implicitHeight: publicRow.implicitHeight + 24
            SettingsToggleRow {
                id: publicRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 12
                anchors.verticalCenter: parent.verticalCenter
                objectName: "publicServerRow"
                title: "Public Server"
                description: "Anyone can find and join this server"
                value: tab.isPublic
                enabled: tab.mayEdit
                onToggled: wanted => tab.isPublic = wanted
            }
        }

        DangerZone {
            objectName: "serverDangerZone"
            visible: tab.isOwner
            description: "Transferring ownership hands over full control to another member and cannot be undone without their cooperation. Deleting the server is permanent \u2014 all channels, messages, and data will be lost."
            actions: [
                DangerAction {
                    name: "transferOwnershipButton"
                    iconName: "emblem-shared-symbolic"
                    label: "Transfer Ownership"
                    onPressed: tab.showTransferOwnershipConfirmation()
                },
                DangerAction {
                    name: "deleteServerButton"
                    iconName: "user-trash-symbolic"
                    label: "Delete Server"
                    onPressed: tab.showDeleteConfirmation()
                }
            ]
        }
    }

    FileDialog {
        id: iconPicker
        title: "Choose a server icon"
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        onAccepted: tab.iconPicked(selectedFile)
    }
    ImageCropDialog {
        id: cropDialog
        parent: EncryptionViews.hostFor(tab)
        onFinished: bytes => tab.iconCropped(bytes)
    }

    Component {
        id: deleteDialog
        ThemedDialog {
            id: dialog
            objectName: "deleteServerDialog"
            property string serverName
            title: "Delete Server"
            onOpened: confirmField.forceActiveFocus()
            function confirm() {
                if (!ServerSettingsForms.confirmationMatches(confirmField.text, serverName))
                    return
                dialog.close()
                tab.deleteServer()
            }
            ColumnLayout {
                width: dialog.availableWidth
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: "This action is irreversible. Type the server name to confirm:"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "deleteServerName"
                    Layout.fillWidth: true
                    text: dialog.serverName
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                ServerSettingsField {
                    id: confirmField
                    objectName: "deleteConfirmField"
                    Layout.fillWidth: true
                    placeholderText: "Server name"
                    onAccepted: dialog.confirm()
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "deleteCancel"
                    kind: "text"
                    text: "Cancel"
                    Layout.bottomMargin: 16
                    onClicked: dialog.close()
                }
                DangerButton {
                    objectName: "deleteForeverButton"
                    text: "Delete Forever"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    onClicked: dialog.confirm()
                }
            }
        }
    }
    Component { id: transferDialog; TransferOwnershipDialog {} }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Marlune

// The "My Account" section: the profile card (avatar with its camera button,
// the editable username and "About me", the fixed tag and e-mail), the beta
// invitations, the data export and the danger zone, with the unsaved-changes
// bar while the form differs from what was saved. The fields are filled once
// from the signed-in user; the export and nominations live as long as the
// panel. `accountDeleted()` asks the opener to close the settings.
Item {
    id: panel
    objectName: "ProfileSettingsPanel"

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    signal accountDeleted()

    // Filled once, when the panel is made; not refilled when the user changes.
    readonly property var startUser: auth !== null ? auth.state.user : ({})
    property string originalUsername: ""
    property string originalDescription: ""
    property bool saving: false
    property bool shown: true
    readonly property var user: auth !== null ? auth.state.user : ({})
    readonly property string tag: user.discriminator ?? ""
    readonly property bool isDirty: ProfileForms.dirty(usernameField.text, aboutField.text,
                                                       originalUsername, originalDescription)
    readonly property string usernameError: usernameErrorText

    property string usernameErrorText: ""

    AccountDataModel { id: accountData; objectName: "accountData" }
    NominationStatusRef { id: nominationsRef }
    readonly property AsyncValueNotifier nominations: nominationsRef.notifier
    // The fetched numbers, or null while loading or when none came.
    readonly property var nominationValue: nominations !== null && nominations.hasValue === true
        && nominations.value ? nominations.value : null
    readonly property bool nominationsFailed: nominations !== null
        && nominations.hasError === true && nominations.hasValue !== true
    readonly property int nominationsRemaining: nominationValue !== null
        ? nominationValue.nominationsRemaining : 0

    function nominate() {
        const answer = accountData.nominate(nominationField.text)
        answer.then(sent => {
            if (sent === true && panel.shown)
                nominationField.text = ""
        })
    }

    // The enabled export button: the download of a ready export, else the request.
    function exportTapped() {
        if (accountData.exportReady)
            openDownloadDialog()
        else
            exportDialog.open()
    }
    function confirmExport() {
        exportDialog.close()
        if (panel.shown)
            accountData.requestExport()
    }
    function openDownloadDialog() {
        decryptBox.checked = false
        downloadDialog.open()
    }
    function startDownload() {
        downloadDialog.close()
        if (!panel.shown)
            return
        accountData.downloadExport().then(held => {
            if (held !== true || !panel.shown)
                return
            exportSaveDialog.selectedFile = accountData.exportFileUrl()
            exportSaveDialog.open()
        })
    }

    Component.onCompleted: {
        originalUsername = startUser.username ?? ""
        originalDescription = startUser.description ?? ""
        usernameField.text = originalUsername
        aboutField.text = originalDescription
        emailField.text = startUser.email ?? ""
    }
    Component.onDestruction: shown = false

    function resetForm() {
        usernameField.text = originalUsername
        aboutField.text = originalDescription
        usernameErrorText = ""
    }

    // Validates the username, then sends it with the description when that changed.
    function saveChanges() {
        if (saving || auth === null)
            return
        usernameErrorText = ProfileForms.usernameError(usernameField.text)
        if (usernameErrorText !== "")
            return
        const username = usernameField.text.trim()
        const description = aboutField.text.trim()
        const changed = description !== originalDescription
        saving = true
        const answer = auth.updateProfile(username, changed ? description : null)
        answer.then(saved => {
            if (!panel.shown)
                return
            panel.saving = false
            if (saved === true) {
                SnackBars.showSuccess("Profile updated successfully")
                panel.originalUsername = username
                panel.originalDescription = description
            } else {
                panel.showAuthError()
            }
        }, failure => {
            if (!panel.shown)
                return
            panel.saving = false
            SnackBars.showError(failure)
        })
    }
    function showAuthError() {
        const error = auth !== null ? auth.state.error : ""
        SnackBars.showError(error !== "" ? error : "Profile update failed")
    }

    // Pick, crop, make the 512-pixel JPEG off the UI thread, then upload.
    function pickAvatar() {
        if (!saving)
            avatarPicker.open()
    }
    function avatarPicked(file: url) {
        const answer = ProfileForms.readPicked(file)
        answer.then(bytes => {
            if (panel.shown)
                cropDialog.openWith(bytes)
        }, failure => {
            if (panel.shown)
                SnackBars.showError(failure)
        })
    }
    function avatarCropped(bytes: var) {
        if (bytes === null || bytes === undefined || !panel.shown || auth === null)
            return
        saving = true
        const resized = ProfileForms.squareJpeg(bytes)
        resized.then(jpeg => panel.uploadAvatar(jpeg), failure => panel.avatarFailed(failure))
    }
    function uploadAvatar(jpeg: var) {
        if (!panel.shown || auth === null)
            return
        const answer = auth.updateAvatar(jpeg)
        answer.then(avatarUrl => {
            if (!panel.shown)
                return
            panel.saving = false
            if (avatarUrl)
                SnackBars.showSuccess("Avatar updated successfully")
            else
                panel.showAuthError()
        }, failure => panel.avatarFailed(failure))
    }
    function avatarFailed(failure: string) {
        if (!panel.shown)
            return
        saving = false
        SnackBars.showError(failure)
    }

    // The deletion itself: the password goes to the sign-in state as typed;
    // on success the dialog closes and the settings with it.
    function deleteAccount(dialog: var, password: string): var {
        const answer = auth.deleteAccount(password)
        return new Promise((resolve, reject) => {
            answer.then(
                deleted => {
                    if (deleted === true && dialog.live) {
                        dialog.close()
                        panel.accountDeleted()
                    }
                    resolve(deleted)
                },
                reject)
        })
    }

    function openDeleteAccountDialog() {
        const dialog = deleteDialog.createObject(EncryptionViews.hostFor(panel),
                                                 {destroyOnClose: true})
        dialog.onConfirm = password => panel.deleteAccount(dialog, password)
        dialog.open()
        return dialog
    }

    component FieldLabel: Text {
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: 600
    }
    component Field: TextField {
        Layout.fillWidth: true
        color: enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 14
        placeholderTextColor: Theme.colors.onSurfaceVariant
        background: Rectangle {
            implicitHeight: 44
            radius: 12
            color: Theme.colors.surfaceContainerHighest
            border.width: parent.activeFocus ? 2 : 0
            border.color: Theme.colors.primary
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 24 + 96
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(600, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 16

            Rectangle {
                objectName: "profileCard"
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight + 32
                radius: 20
                color: Theme.colors.surfaceContainerLow
                border.width: 1
                border.color: Theme.alpha(Theme.colors.outlineVariant, 70)

                ColumnLayout {
                    id: card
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
                            Rectangle {
                                anchors.fill: parent
                                radius: 16
                                color: Theme.colors.primaryContainer
                                border.width: 2
                                border.color: Theme.colors.primary
                                clip: true
                                Text {
                                    anchors.centerIn: parent
                                    visible: avatarImage.status !== Image.Ready
                                    text: ProfileForms.avatarInitial(panel.user.username ?? "")
                                    color: Theme.colors.onPrimaryContainer
                                    font: Theme.text.titleLarge.font
                                }
                                Image {
                                    id: avatarImage
                                    anchors.fill: parent
                                    anchors.margins: 2
                                    fillMode: Image.PreserveAspectCrop
                                    asynchronous: true
                                    sourceSize.width: 160
                                    sourceSize.height: 160
                                    source: SafeLinks.isValidImageUrl(panel.user.avatarUrl ?? "")
                                            ? panel.user.avatarUrl : ""
                                }
                            }
                            RoundButton {
                                objectName: "avatarCameraButton"
                                x: parent.width - width + 6
                                y: parent.height - height + 6
                                width: 30
                                height: 30
                                enabled: !panel.saving
                                onClicked: panel.pickAvatar()
                                background: Rectangle {
                                    radius: 15
                                    color: Theme.colors.primary
                                    opacity: parent.enabled ? 1 : 0.5
                                }
                                contentItem: ThemeIcon {
                                    implicitWidth: 16
                                    implicitHeight: 16
                                    name: "camera-photo-symbolic"
                                    color: Theme.colors.onPrimary
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: "Account Information"
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 18
                                font.weight: 600
                            }
                            Text {
                                objectName: "profileHandle"
                                Layout.fillWidth: true
                                visible: panel.user.username !== undefined
                                text: (panel.user.username ?? "")
                                      + (panel.tag !== "" ? "#" + panel.tag : "")
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                elide: Text.ElideRight
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: Theme.colors.outlineVariant
                    }

                    RowLayout {
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            FieldLabel { text: "Username" }
                            Field {
                                id: usernameField
                                objectName: "usernameField"
                                onTextChanged: panel.usernameErrorText = ""
                                onAccepted: panel.saveChanges()
                            }
                            Text {
                                objectName: "usernameFieldError"
                                Layout.fillWidth: true
                                visible: panel.usernameErrorText !== ""
                                text: panel.usernameErrorText
                                color: Theme.colors.error
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Your tag is assigned automatically and stays the same when you change your username."
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                        ColumnLayout {
                            Layout.preferredWidth: 96
                            Layout.alignment: Qt.AlignTop
                            spacing: 4
                            FieldLabel { text: "Tag" }
                            Field {
                                objectName: "tagField"
                                readOnly: true
                                enabled: false
                                text: "#" + panel.tag
                            }
                        }
                    }

                    ColumnLayout {
                        spacing: 4
                        FieldLabel { text: "Email" }
                        Field {
                            id: emailField
                            objectName: "emailField"
                            readOnly: true
                            enabled: false
                        }
                        Text {
                            text: "Email cannot be changed"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }

                    ColumnLayout {
                        spacing: 4
                        FieldLabel { text: "About me" }
                        TextArea {
                            id: aboutField
                            objectName: "aboutField"
                            Layout.fillWidth: true
                            Layout.minimumHeight: 2 * 22 + 20
                            Layout.maximumHeight: 4 * 22 + 20
                            wrapMode: TextEdit.Wrap
                            placeholderText: "Add a short description others will see on your profile."
                            placeholderTextColor: Theme.colors.onSurfaceVariant
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            // At most 190 characters.
                            onTextChanged: {
                                if (length > 190)
                                    remove(190, length)
                            }
                            background: Rectangle {
                                radius: 12
                                color: Theme.colors.surfaceContainerHighest
                                border.width: aboutField.activeFocus ? 2 : 0
                                border.color: Theme.colors.primary
                            }
                        }
                        Text {
                            objectName: "aboutCounter"
                            Layout.alignment: Qt.AlignRight
                            text: aboutField.length + "/190"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
            }

            ErrorCard {
                objectName: "betaInvitationsError"
                Layout.fillWidth: true
                visible: panel.nominationsFailed
                compact: true
                title: "Beta Invitations"
                message: "Could not load invitation status."
                retryEnabled: true
                onRetry: ProviderReload.invalidate("nominationStatus")
            }

            SettingsCard {
                id: betaCard
                objectName: "betaInvitationsCard"
                Layout.fillWidth: true
                visible: panel.nominationValue !== null
                iconName: "mail-send-symbolic"
                title: "Beta Invitations"
                childrenSidePadding: 8
                childrenBottomPadding: 4
                readonly property bool open: panel.nominationValue !== null
                    && panel.nominationValue.nominationsEnabled === true
                readonly property bool canSend: panel.nominationsRemaining >= 1
                    && !accountData.nominating

                Text {
                    objectName: "nominationsPaused"
                    Layout.fillWidth: true
                    visible: !betaCard.open
                    text: "Nominations are currently paused."
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: betaCard.open
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Field {
                            id: nominationField
                            objectName: "nominationEmailField"
                            enabled: betaCard.canSend
                            placeholderText: "friend@example.com"
                            inputMethodHints: Qt.ImhEmailCharactersOnly
                            onAccepted: panel.nominate()
                        }
                        ThemedButton {
                            objectName: "sendInviteButton"
                            text: accountData.nominating ? "" : "Send Invite"
                            busy: accountData.nominating
                            busyColor: Theme.colors.onPrimary
                            enabled: betaCard.canSend
                            onClicked: panel.nominate()
                        }
                    }
                    Text {
                        objectName: "nominationsRemainingText"
                        Layout.fillWidth: true
                        text: accountData.remainingText(panel.nominationsRemaining)
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
            }

            SettingsCard {
                objectName: "dataPrivacyCard"
                Layout.fillWidth: true
                iconName: "security-high-symbolic"
                title: "Data & Privacy"
                childrenSidePadding: 8
                childrenBottomPadding: 4
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ThemedButton {
                        objectName: "exportButton"
                        leadingIcon: accountData.exportReady ? "document-save-symbolic"
                                                             : "folder-download-symbolic"
                        text: accountData.exportLabel
                        enabled: accountData.exportEnabled
                        onClicked: panel.exportTapped()
                    }
                    Text {
                        objectName: "exportCaption"
                        Layout.fillWidth: true
                        text: accountData.exportCaption
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }

            DangerZone {
                id: zone
                objectName: "accountDangerZone"
                Layout.fillWidth: true
                description: "Permanently delete your account and all associated data."
                actions: [
                    DangerAction {
                        name: "deleteAccountButton"
                        iconName: "user-trash-symbolic"
                        label: "Delete Account"
                        onPressed: panel.openDeleteAccountDialog()
                    }
                ]
            }
        }
    }

    UnsavedChangesBar {
        objectName: "profileUnsavedBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(720, parent.width - 32)
        shown: panel.isDirty
        saving: panel.saving
        message: "You have unsaved changes."
        onSave: panel.saveChanges()
        onReset: panel.resetForm()
    }

    FileDialog {
        id: avatarPicker
        title: "Choose an avatar"
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        onAccepted: panel.avatarPicked(selectedFile)
    }
    ImageCropDialog {
        id: cropDialog
        parent: EncryptionViews.hostFor(panel)
        onFinished: bytes => panel.avatarCropped(bytes)
    }

    Component { id: deleteDialog; DeleteAccountDialog {} }

    ThemedDialog {
        id: exportDialog
        objectName: "exportDialog"
        parent: EncryptionViews.hostFor(panel)
        title: "Export Your Data"
        ColumnLayout {
            width: exportDialog.availableWidth
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "We'll prepare a JSON file containing all your account data including profile, messages, friendships, server memberships, and more."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Direct messages are end-to-end encrypted. The export will include them as encrypted data. You can optionally decrypt them after download."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "cancelExportButton"
                kind: "text"
                text: "Cancel"
                onClicked: exportDialog.close()
            }
            ThemedButton {
                objectName: "requestExportButton"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                text: "Request Export"
                onClicked: panel.confirmExport()
            }
        }
    }

    // The check box changes nothing of the download: the file is saved as received.
    ThemedDialog {
        id: downloadDialog
        objectName: "downloadExportDialog"
        parent: EncryptionViews.hostFor(panel)
        title: "Download Export"
        ColumnLayout {
            width: downloadDialog.availableWidth
            spacing: 12
            RowLayout {
                spacing: 8
                ThemedCheckBox {
                    id: decryptBox
                    objectName: "decryptDmsBox"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        text: "Decrypt DM messages"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        MouseArea {
                            anchors.fill: parent
                            onClicked: decryptBox.toggle()
                        }
                    }
                    Text {
                        text: "Optional"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
            WarningBox {
                objectName: "decryptWarning"
                Layout.fillWidth: true
                visible: decryptBox.checked
                text: "Decrypting DMs requires your device to stay online. This can take a long time depending on how many DMs you have."
            }
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "cancelDownloadButton"
                kind: "text"
                text: "Cancel"
                onClicked: downloadDialog.close()
            }
            ThemedButton {
                objectName: "downloadExportButton"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                text: "Download"
                onClicked: panel.startDownload()
            }
        }
    }

    FileDialog {
        id: exportSaveDialog
        objectName: "exportSaveDialog"
        title: "Save Export"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON files (*.json)"]
        onAccepted: accountData.saveExport(selectedFile)
        onRejected: accountData.keepExport()
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Joining a server by invite in two steps: the code step takes a link or a
// bare code, the preview step shows the invite's server and joins it (the
// server is listed and selected, then the dialog closes). With
// `initialCode` the preview is asked for right after the first frame.
ThemedDialog {
    id: dialog
    objectName: "JoinByInviteDialog"
    title: showPreview ? "Join Server" : "Enter Invite Code"
    width: 320 + leftPadding + rightPadding
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    property string initialCode
    property bool showPreview: false
    property bool shown: true

    Component.onDestruction: shown = false
    onClosed: shown = false

    InviteJoinModel { id: joiner }

    function previewInvite() {
        if (codeField.text.trim() === "")
            return
        joiner.preview(codeField.text).then(found => {
            if (found === true && dialog.shown)
                dialog.showPreview = true
        })
    }
    function joinServer() {
        joiner.join(codeField.text).then(joined => {
            if (joined === true && dialog.shown)
                dialog.close()
        })
    }
    function goBack() {
        joiner.goBack()
        showPreview = false
    }

    // A pending invite: the preview is asked for once the dialog is on screen.
    property bool autoPreviewed: false
    Component.onCompleted: {
        if (initialCode !== "")
            codeField.text = initialCode
    }
    onOpened: {
        if (!showPreview)
            codeField.focusField()
        if (initialCode !== "" && !autoPreviewed) {
            autoPreviewed = true
            previewInvite()
        }
    }

    Item {
        width: dialog.availableWidth
        implicitWidth: 320
        implicitHeight: dialog.showPreview ? previewStep.implicitHeight : codeStep.implicitHeight

        ColumnLayout {
            id: codeStep
            width: parent.width
            visible: !dialog.showPreview
            spacing: 8
            AuthTextField {
                id: codeField
                objectName: "inviteCodeField"
                Layout.fillWidth: true
                label: "Invite Link or Code"
                iconName: "insert-link-symbolic"
                errorText: joiner.error
                Component.onCompleted: input.placeholderText = "Paste invite link or code"
                Keys.onReturnPressed: dialog.previewInvite()
                Keys.onEnterPressed: dialog.previewInvite()
            }
            Text {
                Layout.fillWidth: true
                text: "Paste an invite link or code to join a server."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            id: previewStep
            width: parent.width
            visible: dialog.showPreview
            spacing: 12
            CircularProgress {
                objectName: "invitePreviewLoading"
                Layout.alignment: Qt.AlignHCenter
                visible: !joiner.hasPreview
                color: Theme.colors.primary
            }
            Rectangle {
                objectName: "invitePreviewCard"
                Layout.fillWidth: true
                visible: joiner.hasPreview
                implicitHeight: cardRow.implicitHeight + 24
                radius: 16
                color: Theme.colors.surfaceContainer
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    ServerIcon {
                        Layout.alignment: Qt.AlignTop
                        size: 56
                        rounding: 12
                        iconUrl: joiner.serverIconUrl
                        name: joiner.serverName
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            objectName: "invitePreviewName"
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            Layout.fillWidth: true
                            text: joiner.serverName
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                            font.weight: 700
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Text {
                            objectName: "invitePreviewDescription"
                            Layout.fillWidth: true
                            visible: joiner.serverDescription !== ""
                            text: joiner.serverDescription
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            spacing: 4
                            ThemeIcon {
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                name: "people"
                                color: Theme.colors.onSurfaceVariant
                            }
                            Text {
                                objectName: "invitePreviewMembers"
                                text: joiner.memberText
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "invitePreviewError"
                Layout.fillWidth: true
                visible: joiner.hasError
                implicitHeight: errorRow.implicitHeight + 16
                radius: 10
                color: Theme.colors.errorContainer
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    ThemeIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: "error-outline"
                        color: Theme.colors.onErrorContainer
                    }
                    Text {
                        objectName: "invitePreviewErrorText"
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: joiner.error
                        color: Theme.colors.onErrorContainer
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: dialog.showPreview ? "joinInviteBack" : "joinInviteCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: dialog.showPreview ? "Back" : "Cancel"
            enabled: !dialog.showPreview || !joiner.isLoading
            onClicked: dialog.showPreview ? dialog.goBack() : dialog.close()
        }
        ThemedButton {
            objectName: dialog.showPreview ? "joinInviteJoin" : "joinInviteContinue"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: joiner.isLoading ? "" : (dialog.showPreview ? "Join Server" : "Continue")
            busy: joiner.isLoading
            enabled: !joiner.isLoading
            onClicked: dialog.showPreview ? dialog.joinServer() : dialog.previewInvite()
        }
    }
}

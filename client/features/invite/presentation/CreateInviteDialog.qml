import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Creating an invite in two steps: the use limit and lifetime ("Unlimited"
// and "Never" send no field), then the link with its copy button and the
// details line. A tap outside closes it.
ThemedDialog {
    id: dialog
    objectName: "CreateInviteDialog"
    title: showResult ? "Invite Created" : "Create Invite"
    width: 320 + leftPadding + rightPadding
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    property string serverId
    property string serverName
    property int selectedMaxUses: 0
    property int selectedExpiry: 0
    property bool showResult: false
    property bool shown: true

    onClosed: shown = false
    Component.onDestruction: shown = false

    InvitesModel {
        id: invites
        serverId: dialog.serverId
    }

    function createInvite() {
        invites.create(selectedMaxUses, selectedExpiry).then(created => {
            if (created === true && dialog.shown)
                dialog.showResult = true
        })
    }
    function copyInviteLink(code: string) {
        TextClipboard.setText(invites.linkFor(code))
        if (dialog.shown)
            SnackBars.showInfo("Invite link copied!", 2000)
    }

    Item {
        width: dialog.availableWidth
        implicitWidth: 320
        implicitHeight: dialog.showResult ? resultStep.implicitHeight : createStep.implicitHeight

        ColumnLayout {
            id: createStep
            width: parent.width
            visible: !dialog.showResult
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 56
                radius: 12
                color: Theme.colors.surfaceContainer
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    ServerIcon { size: 36; name: dialog.serverName }
                    Text {
                        objectName: "createInviteServerName"
                        Layout.fillWidth: true
                        text: dialog.serverName
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: 600
                        elide: Text.ElideRight
                    }
                }
            }
            Text {
                Layout.topMargin: 4
                text: "Max Uses"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            ComboBox {
                objectName: "maxUsesBox"
                Layout.fillWidth: true
                model: invites.maxUsesLabels
                currentIndex: dialog.selectedMaxUses
                onActivated: index => dialog.selectedMaxUses = index
            }
            Text {
                text: "Expires After"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            ComboBox {
                objectName: "expiryBox"
                Layout.fillWidth: true
                model: invites.expiryLabels
                currentIndex: dialog.selectedExpiry
                onActivated: index => dialog.selectedExpiry = index
            }
            Text {
                objectName: "createInviteError"
                Layout.fillWidth: true
                visible: invites.hasError
                text: invites.error
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            id: resultStep
            width: parent.width
            visible: dialog.showResult
            spacing: 12
            CircularProgress {
                Layout.alignment: Qt.AlignHCenter
                visible: !invites.hasCreated
                color: Theme.colors.primary
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                visible: invites.hasCreated
                width: 56
                height: 56
                radius: 28
                color: Theme.colors.primary
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    name: "check"
                    color: Theme.colors.onPrimary
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: invites.hasCreated
                text: "Your invite is ready!"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: 600
            }
            Rectangle {
                Layout.fillWidth: true
                visible: invites.hasCreated
                implicitHeight: linkRow.implicitHeight + 16
                radius: 12
                color: Theme.colors.surfaceContainer
                RowLayout {
                    id: linkRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    TextEdit {
                        objectName: "createdInviteLink"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: invites.createdLink
                        color: Theme.colors.onSurface
                        font.family: "monospace"
                        font.pixelSize: 13
                        font.weight: 700
                    }
                    RoundButton {
                        objectName: "copyInviteLink"
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 20
                        ToolTip.text: "Copy invite link"
                        ToolTip.visible: hovered
                        onClicked: dialog.copyInviteLink(invites.createdCode)
                        background: Rectangle { radius: 20; color: Theme.colors.primary }
                        contentItem: ThemeIcon { name: "copy"; color: Theme.colors.onPrimary }
                    }
                }
            }
            Text {
                objectName: "createdInviteDetails"
                Layout.fillWidth: true
                visible: invites.hasCreated
                horizontalAlignment: Text.AlignHCenter
                text: invites.createdDetails
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "createInviteCancel"
            visible: !dialog.showResult
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: dialog.showResult ? "createInviteDone" : "createInviteSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: dialog.showResult ? "Done" : (invites.isLoading ? "" : "Create Invite")
            busy: !dialog.showResult && invites.isLoading
            enabled: dialog.showResult || !invites.isLoading
            onClicked: dialog.showResult ? dialog.close() : dialog.createInvite()
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A server's invites: the list of tiles (copy the code, delete after asking),
// a refresh button and "Create Invite". Loads when created; the list stays on
// screen while a reload runs. Opened on a settings page route; `finished()` on back.
Rectangle {
    id: screen
    objectName: "ManageInvitesScreen"
    color: Theme.colors.surfaceContainerLowest

    property string serverId
    property string serverName
    property bool shown: true
    signal finished()

    Component.onCompleted: invites.load()
    Component.onDestruction: shown = false
    Keys.onEscapePressed: finished()

    InvitesModel {
        id: invites
        serverId: screen.serverId
    }

    function refresh() { invites.load() }
    function deleteInvite(code: string) { invites.remove(code) }
    function copyCode(code: string) {
        TextClipboard.setText(code)
        SnackBars.showInfo("Invite code copied!", 2000)
    }
    function showCreateDialog(): CreateInviteDialog {
        const dialog = createDialog.createObject(EncryptionViews.hostFor(screen), {
            destroyOnClose: true, serverId: screen.serverId, serverName: screen.serverName
        }) as CreateInviteDialog
        dialog.open()
        return dialog
    }

    Rectangle {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        color: Theme.colors.surfaceContainer
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            RoundButton {
                objectName: "backButton"
                flat: true
                radius: 20
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                onClicked: screen.finished()
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
            }
            Text {
                Layout.fillWidth: true
                text: "Server Invites"
                color: Theme.colors.onSurface
                font: Theme.text.titleLarge.font
            }
            RoundButton {
                objectName: "refreshInvites"
                flat: true
                radius: 20
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                ToolTip.text: "Refresh"
                ToolTip.visible: hovered
                onClicked: screen.refresh()
                contentItem: ThemeIcon { name: "refresh"; color: Theme.colors.onSurface }
            }
        }
    }

    Item {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        CircularProgress {
            objectName: "invitesLoading"
            anchors.centerIn: parent
            visible: invites.isLoading && invites.count === 0
            color: Theme.colors.primary
        }

        ColumnLayout {
            objectName: "invitesError"
            anchors.centerIn: parent
            width: Math.min(420, parent.width - 48)
            visible: !invites.isLoading && invites.hasError && invites.count === 0
            spacing: 12
            ThemeIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                name: "error-outline"
                color: Theme.colors.error
            }
            Text {
                objectName: "invitesErrorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: invites.error
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            ThemedButton {
                objectName: "invitesRetry"
                Layout.alignment: Qt.AlignHCenter
                kind: "tonal"
                text: "Retry"
                onClicked: screen.refresh()
            }
        }

        ColumnLayout {
            objectName: "invitesEmpty"
            anchors.centerIn: parent
            visible: !invites.isLoading && !invites.hasError && invites.count === 0
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 72
                height: 72
                radius: 20
                color: Theme.alpha(Theme.colors.primary, 15)
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    name: "network-offline-symbolic"
                    color: Theme.colors.primary
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "No Invites Yet"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.weight: 600
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Create an invite to share with others"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            ThemedButton {
                objectName: "emptyCreateInvite"
                Layout.alignment: Qt.AlignHCenter
                leadingIcon: "add"
                text: "Create Invite"
                onClicked: screen.showCreateDialog()
            }
        }

        ListView {
            id: list
            objectName: "inviteList"
            anchors.fill: parent
            anchors.margins: 16
            visible: invites.count > 0
            spacing: 8
            clip: true
            model: invites.invites
            // Pulling the list down past its top reloads it.
            onDragEnded: if (contentY < -64) screen.refresh()
            delegate: InviteTile {
                id: inviteTile
                objectName: "inviteTile_" + inviteTile.code
                width: ListView.view.width
                onDeleteConfirmed: screen.deleteInvite(inviteTile.code)
                onCopyAsked: screen.copyCode(inviteTile.code)
            }
        }

        ThemedButton {
            objectName: "createInviteFab"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 24
            leadingIcon: "add"
            text: "Create Invite"
            onClicked: screen.showCreateDialog()
        }
    }

    Component { id: createDialog; CreateInviteDialog {} }
}

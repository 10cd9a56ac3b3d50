pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One invite of the list (a delegate of the invites' list model): the code with its copy button and a delete button
// that asks first, over the uses and expiry chips. An inactive invite (used
// up or expired) has an error border and a dimmed code.
Rectangle {
    id: tile
    required property string code
    required property string usesLabel
    required property string usesTint
    required property string expiryLabel
    required property string expiryTint
    required property bool inactive
    signal deleteConfirmed()
    signal copyAsked()

    function tintColor(tint: string): color {
        return tint === "error" ? Theme.colors.error : tint === "orange" ? "#FF9800" : Theme.colors.primary
    }
    function askDelete(): ChannelConfirmDialog {
        const dialog = confirmDialog.createObject(EncryptionViews.hostFor(tile), {
            destroyOnClose: true, title: "Delete Invite",
            message: "Delete invite code \"" + tile.code + "\"?",
            confirmText: "Delete", destructive: true
        }) as ChannelConfirmDialog
        dialog.objectName = "deleteInviteDialog"
        dialog.confirmed.connect(() => tile.deleteConfirmed())
        dialog.open()
        return dialog
    }

    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: Theme.colors.surfaceContainer
    border.width: inactive ? 1 : 0
    border.color: Theme.alpha(Theme.colors.error, 39)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "inviteCode"
                text: tile.code
                color: tile.inactive ? Theme.alpha(Theme.colors.onSurface, 50) : Theme.colors.onSurface
                font.family: "monospace"
                font.pixelSize: 16
                font.weight: 700
                font.letterSpacing: 2
            }
            ToolButton {
                objectName: "copyInviteCode"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                ToolTip.text: "Copy code"
                ToolTip.visible: hovered
                onClicked: tile.copyAsked()
                contentItem: ThemeIcon { name: "copy"; color: Theme.colors.onSurfaceVariant }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "deleteInvite"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                ToolTip.text: "Delete invite"
                ToolTip.visible: hovered
                onClicked: tile.askDelete()
                contentItem: ThemeIcon { name: "user-trash-symbolic"; color: Theme.colors.error }
            }
        }
        RowLayout {
            spacing: 8
            InviteStatusChip {
                objectName: "usesChip"
                iconName: "people"
                label: tile.usesLabel
                tint: tile.tintColor(tile.usesTint)
                tintName: tile.usesTint
            }
            InviteStatusChip {
                objectName: "expiryChip"
                iconName: "document-open-recent-symbolic"
                label: tile.expiryLabel
                tint: tile.tintColor(tile.expiryTint)
                tintName: tile.expiryTint
            }
        }
    }

    Component { id: confirmDialog; ChannelConfirmDialog {} }
}

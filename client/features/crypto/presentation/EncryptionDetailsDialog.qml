import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The details of a conversation's protection. Follows the conversation's
// encryption state and name, so it fills in while peer keys load; a tap
// outside closes it.
Dialog {
    id: dialog
    objectName: "encryptionDetailsDialog"
    property string channelId
    // Made for one showing: goes once closed.
    property bool destroyOnClose: false
    onClosed: if (destroyOnClose) destroy()
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(520, (parent ? parent.width : 520) - 32)
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 32)
    padding: 0

    ProviderRef {
        id: encryptionRef
        name: "chatEncryption"
        key: dialog.channelId
    }

    background: Rectangle {
        color: Theme.colors.surfaceContainerHigh
        radius: 28
        border.width: 1
        border.color: Theme.colors.outline
    }

    // The conversation's ChatEncryptionNotifier.
    readonly property var encryption: encryptionRef.object

    contentItem: EncryptionDetailsContent {
        st: dialog.encryption ? dialog.encryption.state : null
        displayName: dialog.encryption ? dialog.encryption.displayName : "this conversation"
        onCloseRequested: dialog.close()
        onCopied: message => {
            if (dialog.opened)
                SnackBars.showInfo(message, 2000)
        }
    }
}

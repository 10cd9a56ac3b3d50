import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The chat header's lock: how the conversation is protected at a glance;
// pressing it opens the details.
ToolButton {
    id: button
    objectName: "encryptionStatusButton"
    property string channelId
    readonly property color green: "#4CAF50"
    readonly property color amber: "#E0A800"
    readonly property color muted: Theme.colors.onSurfaceVariant

    ProviderRef {
        id: encryptionRef
        name: "chatEncryption"
        key: button.channelId
    }
    // The conversation's ChatEncryptionNotifier and its state.
    readonly property var encryption: encryptionRef.object
    readonly property var st: encryption ? encryption.state : null
    // "transport", "loading", "unavailable" or "protected"; the first matching rule wins.
    readonly property string look: {
        if (!st || !st.endToEnd)
            return "transport"
        if (st.isLoading)
            return "loading"
        if (st.unavailableReason === "channelKeyMissing" || st.unavailableReason === "peerKeyFetchFailed")
            return "unavailable"
        if (st.unavailableReason === "identityNotReady" || st.unavailableReason === "peerKeyLoading")
            return "loading"
        return "protected"
    }
    readonly property string tip: look === "transport" ? "Transport-only encryption (TLS) — tap for details"
        : look === "loading" ? "Loading encryption details…"
        : look === "unavailable" ? "Encryption keys unavailable — tap for details"
        : "End-to-end encrypted — tap for details"
    readonly property string iconName: look === "transport" ? "security-medium-symbolic"
        : look === "loading" ? "document-open-recent-symbolic"
        : look === "unavailable" ? "changes-allow-symbolic" : "changes-prevent-symbolic"
    readonly property color iconColor: look === "transport" ? amber
        : look === "loading" ? muted
        : look === "unavailable" ? Theme.colors.error : green

    padding: 8
    ToolTip.visible: hovered
    ToolTip.text: tip
    Accessible.name: tip

    background: Rectangle {
        implicitWidth: 36
        implicitHeight: 36
        radius: width / 2
        color: Theme.colors.onSurface
        opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
    }
    contentItem: ThemeIcon {
        objectName: "encryptionStatusIcon"
        implicitWidth: 20
        implicitHeight: 20
        name: button.iconName
        color: button.iconColor
    }

    // Shows the details over the window; the dialog goes when it closes.
    function open() {
        return show(dialogComponent.createObject(EncryptionViews.hostFor(button),
                                                 { channelId: button.channelId,
                                                   destroyOnClose: true }))
    }
    function show(dialog: var): var {
        dialog.open()
        return dialog
    }
    onClicked: open()

    Component {
        id: dialogComponent
        EncryptionDetailsDialog {}
    }
}

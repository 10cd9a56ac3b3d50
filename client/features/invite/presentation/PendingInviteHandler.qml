import QtQuick
import Marlune

// Shows its child (the home shell). After the first frame, and whenever an
// invite code arrives by link, it takes the pending code (clearing it, so it
// is acted on once) and opens the join dialog with the preview requested.
Item {
    id: handler
    objectName: "PendingInviteHandler"

    default property alias content: holder.data
    property bool started: false

    function consume() {
        const pending = inviteRef.notifier
        if (!started || pending === null || pending.state === "")
            return
        const code = pending.state
        pending.clear()
        openDialog(code)
    }
    function openDialog(code: string): JoinByInviteDialog {
        const dialog = joinDialog.createObject(EncryptionViews.hostFor(handler),
                                               {initialCode: code, destroyOnClose: true}) as JoinByInviteDialog
        dialog.open()
        return dialog
    }

    PendingInviteRef { id: inviteRef }
    readonly property string pendingCode: inviteRef.notifier !== null ? inviteRef.notifier.state : ""
    // Taken after the change has been told: clearing the code inside its own
    // change would re-enter this binding.
    onPendingCodeChanged: afterChange.restart()
    Timer {
        id: afterChange
        interval: 0
        onTriggered: handler.consume()
    }

    Connections {
        target: handler.Window.window
        enabled: !handler.started
        function onFrameSwapped() {
            handler.started = true
            handler.consume()
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Component { id: joinDialog; JoinByInviteDialog {} }
}

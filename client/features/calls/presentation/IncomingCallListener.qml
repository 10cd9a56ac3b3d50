import QtQuick
import Marlune

// Wraps a home shell's content while a user is signed in: opens the answer
// dialog for an incoming ringing call, closes it when the call stops ringing,
// and reports an accepted call once (`callAccepted`), whose voice session the
// shell then joins. Its content is shown unchanged.
Item {
    id: listener
    objectName: "incomingCallListener"
    property string userId
    default property alias content: holder.data
    // The dialog showing, or null.
    property IncomingCallDialog dialog: null
    signal callAccepted()

    Item {
        id: holder
        anchors.fill: parent
    }

    CallStateRef {
        id: callRef
        userId: listener.userId
    }

    IncomingCallWatcher {
        id: watcher
        notifier: callRef.notifier
        dialogShowing: listener.dialog !== null
        onShowDialog: listener.showDialog()
        onHideDialog: listener.hideDialog()
        onCallAccepted: listener.callAccepted()
    }

    function showDialog() {
        if (listener.dialog !== null)
            return
        const host = EncryptionViews.hostFor(listener)
        const shown = dialogComponent.createObject(host, {
            notifier: callRef.notifier,
            callerName: callRef.notifier.state.callerName,
            destroyOnClose: true
        }) as IncomingCallDialog
        if (shown === null)
            return
        listener.dialog = shown
        shown.closed.connect(() => {
            if (listener && listener.dialog === shown)
                listener.dialog = null
        })
        shown.open()
    }

    function hideDialog() {
        if (listener.dialog === null)
            return
        const shown = listener.dialog
        listener.dialog = null
        shown.close()
    }

    Component.onDestruction: hideDialog()

    property Component dialogComponent: Component { IncomingCallDialog {} }
}

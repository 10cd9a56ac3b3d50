import QtQuick
import QtQuick.Layouts
import Marlune

// "Add Friend": a full tag (name, "#", four digits) is looked up and sent a
// friend request. A malformed tag is refused here without a call; every
// failure stays under the field and the dialog stays open. Success shows
// "Friend request sent to " and the user as the server spells them.
ThemedDialog {
    id: dialog
    objectName: "AddFriendDialog"
    title: "Add Friend"
    width: Math.min(448, (parent ? parent.width : 448) - 48)

    FriendsStateRef { id: friendsRef }
    property bool submitting: false
    property string errorText

    // Read by answers through a captured reference: it outlives the dialog.
    readonly property var liveness: ({ alive: true })
    Component.onDestruction: liveness.alive = false
    onClosed: liveness.alive = false

    function submit(): var {
        const form = FriendForms.tagFormError(tagField.text)
        if (form.length > 0) {
            errorText = form
            return null
        }
        if (friendsRef.notifier === null)
            return null
        submitting = true
        errorText = ""
        const live = liveness
        const answer = friendsRef.notifier.addByTag(tagField.text)
        return new Promise((resolve, reject) => answer.then(text => {
            if (live.alive) {
                SnackBars.showInfo(text)
                dialog.submitting = false
                dialog.close()
            }
            resolve(text)
        }, error => {
            if (live.alive) {
                dialog.errorText = error
                dialog.submitting = false
            }
            reject(error)
        }))
    }

    onOpened: tagField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 8
        AuthTextField {
            id: tagField
            objectName: "friendTagField"
            Layout.fillWidth: true
            label: "Full tag"
            iconName: "at-sign"
            errorText: dialog.errorText
            enabled: !dialog.submitting
            Component.onCompleted: input.placeholderText = FriendForms.exampleTag
            onAccepted: sendButton.clicked()
        }
        Text {
            Layout.fillWidth: true
            text: "Enter the exact username and 4-digit discriminator."
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "addFriendCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            enabled: !dialog.submitting
            onClicked: dialog.close()
        }
        LoadingButton {
            id: sendButton
            objectName: "addFriendSend"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            kind: "tonal"
            text: "Send Request"
            asyncAction: () => dialog.submit()
        }
    }
}

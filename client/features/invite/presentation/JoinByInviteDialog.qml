import QtQuick
import QtQuick.Layouts
import Marlune

// "Join a Server": an invite code, pre-filled when one came by link. "Join"
// (or Enter) joins through the invite state; the joined server is listed and
// selected and the dialog closes, a refusal is shown under the field.
ThemedDialog {
    id: dialog
    objectName: "JoinByInviteDialog"
    title: "Join a Server"
    width: Math.min(448, (parent ? parent.width : 448) - 48)

    property string code
    property bool joining: false

    function submit() {
        if (joining || codeField.text.trim() === "")
            return
        joining = true
        codeField.errorText = ""
        joiner.join(codeField.text).then(() => {
            dialog.joining = false
            dialog.close()
        }, error => {
            dialog.joining = false
            codeField.errorText = error
        })
    }

    ServersRef { id: serversRef }
    InviteJoin {
        id: joiner
        servers: serversRef.notifier
    }

    onOpened: codeField.focusField()

    AuthTextField {
        id: codeField
        objectName: "inviteCodeField"
        width: dialog.availableWidth
        label: "Invite Code"
        text: dialog.code
        maximumLength: 64
        Component.onCompleted: input.placeholderText = "Enter an invite code"
        Keys.onReturnPressed: dialog.submit()
        Keys.onEnterPressed: dialog.submit()
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "joinInviteCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "joinInviteSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Join"
            enabled: !dialog.joining
            onClicked: dialog.submit()
        }
    }
}

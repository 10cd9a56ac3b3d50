pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Marlune

// Uploading a custom emoji: the name dialog, then one png, gif or webp file,
// then the upload. `start()` runs it; the new emoji reaches the grid through
// the emoji stream. `pickFile`, when set, stands in for the file dialog: it is
// called with a function that takes the picked file's URL (or "" for none).
Item {
    id: flow
    property string serverId
    property var pickFile: null
    property bool shown: true

    Component.onDestruction: shown = false

    EmojiManagementModel {
        id: emoji
        serverId: flow.serverId
    }

    function start() {
        const dialog = nameDialog.createObject(EncryptionViews.hostFor(flow), {destroyOnClose: true}) as ThemedDialog
        dialog.open()
    }
    function afterName(typed: string) {
        if (!flow.shown || !emoji.nameUsable(typed))
            return
        const name = typed.trim()
        if (flow.pickFile !== null) {
            flow.pickFile(url => flow.afterFile(name, url))
            return
        }
        picker.pendingName = name
        picker.open()
    }
    function afterFile(name: string, url: var) {
        if (!flow.shown || url === undefined || url === null || String(url) === "")
            return
        emoji.upload(name, url).then(refusal => {
            if (!flow.shown)
                return
            if (refusal !== "")
                SnackBars.showComposedError(refusal, 4000)
            else
                SnackBars.showSuccess("Emoji :" + name + ": uploaded")
        }, failure => {
            if (flow.shown)
                SnackBars.showComposedError("Upload failed: " + failure)
        })
    }

    FileDialog {
        id: picker
        property string pendingName
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.gif *.webp)"]
        onAccepted: flow.afterFile(pendingName, selectedFile)
    }

    Component {
        id: nameDialog
        ThemedDialog {
            id: dialog
            objectName: "emojiNameDialog"
            title: "Upload Emoji"
            property bool picked: false
            onOpened: nameField.focusField()
            onClosed: {
                if (picked)
                    flow.afterName(nameField.text)
            }
            AuthTextField {
                id: nameField
                objectName: "emojiNameField"
                width: dialog.availableWidth
                label: "Emoji name"
                Component.onCompleted: input.placeholderText = "e.g. pepe, catjam"
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "emojiNameCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    objectName: "emojiPickImage"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    text: "Pick Image"
                    onClicked: {
                        dialog.picked = true
                        dialog.close()
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// The foot of the chat panel: the edit and reply bars, the pending files, and
// the composer row with its attach button, counter, emoji and send buttons.
// The composer's Enter sends, as the send button does.
Rectangle {
    id: area
    objectName: "composerArea"

    property ChatPanelModel model
    property ChatNotifier chat
    property bool editing: false
    readonly property var st: chat !== null ? chat.state : null
    readonly property bool replying: st !== null && st.isReplying

    // The composer's handle: the panel's model reads and sets it through here.
    readonly property RichTextInputController composer: composerController
    RichTextInputController { id: composerController }

    // What the panel's model asks of the composer.
    function setText(text: string) {
        if (text === "")
            composerController.clear()
        else
            composerController.setText(text)
        if (area.model !== null)
            area.model.composerText = text
    }
    function focusInput() {
        composerController.requestFocus()
    }
    function sendNow() {
        if (area.model !== null)
            area.model.submit(composerController)
    }

    // The emoji button: the selected server's emoji and the common ones. A
    // window of 700 px or more keeps the picker open for several picks until
    // a tap outside it; a narrower one shows a sheet that one pick closes.
    // Each pick goes in at the composer's cursor.
    function showEmojiPicker() {
        const host = EncryptionViews.hostFor(area)
        const props = { useSelectedServer: true, destroyOnClose: true }
        const picker = (Responsive.isMobile(host.width) ? emojiSheet.createObject(host, props)
                                                        : emojiPopup.createObject(host, props)) as T.Popup
        picker.open()
    }
    function insertEmoji(emoji: string) {
        composerController.insertAtCursor(emoji)
        composerController.requestFocus()
    }
    Component {
        id: emojiPopup
        EmojiPickerPopup {
            objectName: "composerEmojiPicker"
            fromRight: 80
            fromBottom: 80
            onSelected: emoji => area.insertEmoji(emoji)
        }
    }
    Component {
        id: emojiSheet
        EmojiPickerSheet {
            objectName: "composerEmojiSheet"
            onSelected: emoji => area.insertEmoji(emoji)
        }
    }

    implicitHeight: content.implicitHeight + 16
    color: Theme.colors.surface

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 0

        Bar {
            objectName: "editBar"
            visible: area.editing
            iconName: "edit"
            label: "Editing message..."
            onCancel: if (area.model !== null) area.model.cancelEdit()
        }
        Bar {
            objectName: "replyBar"
            visible: area.replying
            iconName: "turn-right"
            boldLabel: area.st ? area.st.replyingToAuthorName : ""
            label: area.st ? area.st.replyingToContent : ""
            onCancel: if (area.model !== null) area.model.cancelReply()
        }
        Item {
            visible: area.editing || area.replying
            Layout.preferredHeight: 8
        }

        // The pending files, hidden while editing.
        ListView {
            id: strip
            objectName: "attachmentStrip"
            visible: !area.editing && count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            model: area.model !== null ? area.model.pendingAttachments : null
            delegate: Rectangle {
                id: chip
                required property string fileId
                required property string fileName
                objectName: "chip_" + fileId
                y: 10
                height: 40
                width: chipRow.implicitWidth + 16
                radius: 12
                color: Theme.colors.surfaceContainerHigh
                border.color: Theme.colors.outlineVariant
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    ThemeIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: "mail-attachment-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                    // The name's middle gives way, so its end and extension stay;
                    // the whole name shows on hover and is read out.
                    Text {
                        objectName: "chipName"
                        Layout.maximumWidth: 100
                        text: chip.fileName
                        elide: Text.ElideMiddle
                        HoverHandler { id: chipHover }
                        ToolTip.visible: chipHover.hovered && truncated
                        ToolTip.text: chip.fileName
                        Accessible.name: chip.fileName
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                    ToolButton {
                        objectName: "chipRemove"
                        Accessible.name: "Remove " + chip.fileName
                        background: Item {}
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        contentItem: ThemeIcon { name: "close"; color: Theme.colors.onSurfaceVariant }
                        onClicked: area.model.removePendingAttachment(chip.fileId)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            FileUploadButton {
                objectName: "attachButton"
                visible: !area.editing
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                channelId: area.model !== null ? area.model.channelId : ""
                onUploaded: (fileId, fileUrl, fileName, channelId) => {
                    if (area.model !== null)
                        area.model.addUploadedAttachment(channelId, fileId, fileUrl, fileName)
                }
            }
            Rectangle {
                objectName: "composerFrame"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(120, Math.max(44, input.implicitHeight))
                radius: 22
                color: Theme.colors.surfaceContainerHigh
                border.width: area.model !== null && area.model.hasText ? 2 : 1
                border.color: area.model !== null && area.model.hasText ? Theme.colors.primary
                                                                         : Theme.colors.outlineVariant
                Behavior on border.color { ColorAnimation { duration: 150 } }

                RichTextInput {
                    id: input
                    objectName: "composerInput"
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    channelId: area.model !== null ? area.model.channelId : ""
                    placeholder: area.model === null ? ""
                                 : area.model.composerHint(area.editing, area.model.channelName)
                    controller: composerController
                    onSubmitted: area.sendNow()
                    onEdited: (markdown, characterCount) => {
                        if (area.model === null)
                            return
                        area.model.composerText = markdown
                        area.model.inputChanged(markdown, characterCount)
                    }
                    onFilesPasted: files => {
                        if (area.model !== null)
                            area.model.pasted(files)
                    }
                }
            }
            Text {
                objectName: "charCounter"
                visible: area.model !== null && area.model.counterVisible
                text: area.model !== null ? area.model.counterText : ""
                color: area.model !== null && area.model.counterOverLimit ? Theme.colors.error
                                                                          : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            ToolButton {
                id: emojiButton
                objectName: "emojiButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                ToolTip.visible: hovered
                ToolTip.text: "Emoji"
                Accessible.name: "Emoji"
                background: Rectangle {
                    radius: 20
                    color: emojiButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
                contentItem: ThemeIcon {
                    name: "face-smile-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
                onClicked: area.showEmojiPicker()
            }
            RoundButton {
                id: sendButton
                objectName: "sendButton"
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                enabled: area.model !== null && area.model.hasText
                readonly property bool lit: area.editing || enabled
                background: Rectangle {
                    radius: width / 2
                    color: sendButton.lit ? Theme.colors.primary : Theme.colors.surfaceContainerHighest
                    Behavior on color { ColorAnimation { duration: 200 } }
                }
                contentItem: ThemeIcon {
                    name: area.editing ? "check" : "document-send-symbolic"
                    color: sendButton.lit ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
                }
                onClicked: area.sendNow()
            }
        }
    }

    component Bar: RowLayout {
        id: bar
        property string iconName
        property string boldLabel
        property string label
        signal cancel()
        Layout.fillWidth: true
        spacing: 8
        ThemeIcon {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            name: bar.iconName
            color: Theme.colors.primary
        }
        Text {
            visible: bar.boldLabel !== ""
            text: bar.boldLabel
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 700
        }
        Text {
            Layout.fillWidth: true
            text: bar.label
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        ThemedButton {
            kind: "text"
            text: "Cancel"
            onClicked: bar.cancel()
        }
    }
}

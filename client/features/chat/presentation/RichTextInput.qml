pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The message composer: a rich-text editor with Markdown typing rules, a
// floating format toolbar over a selection, the "@" user list and the ":"
// emoji list (picked with the pointer), and pastes held to 4000 characters.
//
// Interface (kept stable for the chat panel):
//   RichTextInput {
//       channelId: "c1"                      // whose members the "@" list offers
//       placeholder: "Message #general"      // shown in an empty paragraph
//       controller: RichTextInputController { id: composer }
//       onSubmitted: send()                  // Enter (Shift+Enter breaks the line)
//       onEdited: (markdown, characterCount) => saveDraft(markdown)   // 150 ms after a change
//       onFilesPasted: files => upload(files) // PastedBlob list: fileName, bytes, size
//   }
//   composer.markdownText, composer.characterCount, composer.mentions(),
//   composer.setText(md), composer.clear(), composer.insertAtCursor(text),
//   composer.requestFocus()
FocusScope {
    id: root
    objectName: "richTextInput"

    property string channelId
    property string placeholder
    property RichTextInputController controller
    readonly property RichTextInputEngine engine: engine

    signal submitted()
    signal edited(string markdown, int characterCount)
    signal filesPasted(var files)

    implicitHeight: Math.min(Math.max(40, edit.implicitHeight + 20), 240)
    implicitWidth: 320

    RichTextInputEngine {
        id: engine
        textEdit: edit
        controller: root.controller
        channelId: root.channelId
        onSubmitted: root.submitted()
        onEdited: (markdown, characterCount) => root.edited(markdown, characterCount)
        onFilesPasted: files => root.filesPasted(files)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: width
        contentHeight: edit.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        function ensureVisible(r: rect) {
            if (contentY >= r.y)
                contentY = r.y
            else if (contentY + height <= r.y + r.height)
                contentY = r.y + r.height - height
        }

        TextEdit {
            id: edit
            objectName: "composerEdit"
            Accessible.role: Accessible.EditableText
            Accessible.name: root.placeholder
            width: flick.width
            focus: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            color: Theme.colors.onSurface
            selectionColor: Theme.colors.primaryContainer
            selectedTextColor: Theme.colors.onPrimaryContainer
            font: Theme.text.bodyLarge.font
            onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)

            Text {
                objectName: "composerPlaceholder"
                visible: engine.isEmpty
                text: root.placeholder
                color: Theme.colors.onSurfaceVariant
                font: edit.font
                elide: Text.ElideRight
                width: edit.width
            }
        }
    }

    // The format toolbar floats above a selection.
    Rectangle {
        id: toolbar
        objectName: "composerToolbar"
        visible: engine.hasSelection && edit.activeFocus
        z: 10
        radius: 10
        color: Theme.colors.surfaceContainerHighest
        border.width: 1
        border.color: Theme.colors.outlineVariant
        width: tools.implicitWidth + 8
        height: tools.implicitHeight + 8
        x: Math.max(0, Math.min(root.width - width,
                                flick.x + edit.positionToRectangle(edit.selectionStart).x - width / 2))
        y: flick.y + edit.positionToRectangle(edit.selectionStart).y - flick.contentY - height - 6

        Row {
            id: tools
            anchors.centerIn: parent
            spacing: 2
            Repeater {
                model: [
                    { format: RichTextInputEngine.Underline, icon: "format-text-underline-symbolic", label: "", tip: "Underline" },
                    { format: RichTextInputEngine.Bold, icon: "format-text-bold-symbolic", label: "", tip: "Bold" },
                    { format: RichTextInputEngine.Italic, icon: "format-text-italic-symbolic", label: "", tip: "Italic" },
                    { format: RichTextInputEngine.Strikethrough, icon: "format-text-strikethrough-symbolic", label: "", tip: "Strikethrough" },
                    { format: RichTextInputEngine.InlineCode, icon: "", label: "</>", tip: "Inline code" },
                    { format: RichTextInputEngine.BulletList, icon: "view-list-bullet-symbolic", label: "", tip: "Bulleted list" },
                    { format: RichTextInputEngine.NumberedList, icon: "", label: "1.", tip: "Numbered list" },
                    { format: RichTextInputEngine.Quote, icon: "", label: "\u201C", tip: "Quote" }
                ]
                delegate: AbstractButton {
                    id: tool
                    required property var modelData
                    objectName: "composerTool" + modelData.format
                    readonly property bool active: (engine.activeFormats & (1 << modelData.format)) !== 0
                    focusPolicy: Qt.NoFocus
                    implicitWidth: 30
                    implicitHeight: 30
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.tip
                    ToolTip.delay: 500
                    onClicked: engine.toggleFormat(modelData.format)
                    background: Rectangle {
                        radius: 6
                        color: tool.active ? Theme.colors.primaryContainer
                                           : tool.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
                    }
                    contentItem: Item {
                        ThemeIcon {
                            visible: tool.modelData.icon !== ""
                            anchors.centerIn: parent
                            implicitWidth: 18
                            implicitHeight: 18
                            name: tool.modelData.icon
                            color: tool.active ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
                        }
                        Text {
                            visible: tool.modelData.icon === ""
                            anchors.centerIn: parent
                            text: tool.modelData.label
                            font.family: tool.modelData.format === RichTextInputEngine.InlineCode ? "monospace" : Theme.text.bodyLarge.font.family
                            font.pixelSize: 14
                            font.bold: true
                            color: tool.active ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
                        }
                    }
                }
            }
        }
    }

    // The "@" and ":" lists open upwards from the composer's top-left corner.
    ComposerSuggestionList {
        objectName: "mentionList"
        anchors.bottom: root.top
        anchors.left: root.left
        model: engine.mentionSuggestions
        mentions: true
        onPicked: row => engine.pickMention(row)
    }
    ComposerSuggestionList {
        objectName: "emojiList"
        anchors.bottom: root.top
        anchors.left: root.left
        model: engine.emojiSuggestions
        mentions: false
        onPicked: row => engine.pickEmoji(row)
    }
}

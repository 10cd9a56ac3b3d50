pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "New post": the title (needed), an optional body and the channel's tags to
// choose. "Post" sends them trimmed and closes on success; a failure leaves
// everything as typed so the user can try again.
ThemedDialog {
    id: dialog
    objectName: "forumComposeDialog"
    required property ForumHostModel host
    property bool submitting: false
    // The chosen tag ids in the order they were chosen.
    property list<string> chosen: []

    title: "New post"
    width: Math.min(488, (parent ? parent.width : 488) - 48)  // content 440
    closePolicy: submitting ? Popup.NoAutoClose : Popup.CloseOnEscape
    onOpened: titleField.forceActiveFocus()

    function toggle(tagId: string) {
        const at = dialog.chosen.indexOf(tagId)
        const next = dialog.chosen.slice()
        if (at >= 0)
            next.splice(at, 1)
        else
            next.push(tagId)
        dialog.chosen = next
    }
    function submit() {
        if (dialog.submitting || titleField.text.trim().length === 0)
            return
        dialog.submitting = true
        dialog.host.createPost(titleField.text, bodyField.text, dialog.chosen)
            .then(() => dialog.close(), () => { dialog.submitting = false })
    }

    Flickable {
        width: dialog.availableWidth
        implicitHeight: Math.min(column.implicitHeight, 520)
        height: implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8
            Text {
                text: "Title"
                font: Theme.text.labelLarge.font
                color: Theme.colors.onSurface
            }
            TextField {
                id: titleField
                objectName: "forumComposeTitle"
                Layout.fillWidth: true
                placeholderText: "What do you want to discuss?"
                maximumLength: 300
                selectByMouse: true
                color: Theme.colors.onSurface
                placeholderTextColor: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyLarge.font
                onAccepted: bodyField.forceActiveFocus()
                background: Rectangle {
                    radius: 10
                    color: Theme.colors.surfaceContainerHighest
                    border.width: titleField.activeFocus ? 2 : 1
                    border.color: titleField.activeFocus ? Theme.colors.primary : Theme.colors.outlineVariant
                }
            }
            Text {
                Layout.alignment: Qt.AlignRight
                text: titleField.length + "/300"
                font: Theme.text.labelSmall.font
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                text: "Body (optional)"
                font: Theme.text.labelLarge.font
                color: Theme.colors.onSurface
            }
            TextArea {
                id: bodyField
                objectName: "forumComposeBody"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(font.pixelSize * 1.4 * 3 + 20,
                                                 Math.min(implicitHeight, font.pixelSize * 1.4 * 8 + 20))
                placeholderText: "Add details…"
                wrapMode: TextArea.Wrap
                selectByMouse: true
                color: Theme.colors.onSurface
                placeholderTextColor: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyLarge.font
                background: Rectangle {
                    radius: 10
                    color: "transparent"
                    border.width: bodyField.activeFocus ? 2 : 1
                    border.color: bodyField.activeFocus ? Theme.colors.primary : Theme.colors.outline
                }
            }
            Text {
                objectName: "forumComposeTagsLabel"
                visible: dialog.host.hasTags
                Layout.topMargin: 8
                text: "Tags"
                font: Theme.text.labelLarge.font
                color: Theme.colors.onSurface
            }
            Flow {
                visible: dialog.host.hasTags
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: dialog.host.tags
                    delegate: AbstractButton {
                        id: chip
                        required property string tagId
                        required property string name
                        readonly property bool picked: dialog.chosen.indexOf(chip.tagId) >= 0
                        objectName: "forumComposeTag"
                        padding: 6
                        leftPadding: 12
                        rightPadding: 12
                        onClicked: dialog.toggle(chip.tagId)
                        background: Rectangle {
                            radius: 8
                            color: chip.picked ? Theme.alpha(Theme.colors.primary, 22) : "transparent"
                            border.width: 1
                            border.color: chip.picked ? Theme.colors.primary : Theme.colors.outline
                        }
                        contentItem: Text {
                            text: chip.name
                            font: Theme.text.labelLarge.font
                            color: chip.picked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "forumComposeCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            enabled: !dialog.submitting
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "forumComposePost"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: dialog.submitting ? "" : "Post"
            busy: dialog.submitting
            busySize: 18
            enabled: !dialog.submitting && titleField.text.trim().length > 0
            onClicked: dialog.submit()
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Manage tags": the channel's tags and a field that adds one (Enter or
// "Add tag"); the field empties on success and keeps its text on failure.
ThemedDialog {
    id: dialog
    objectName: "manageTagsDialog"
    required property ForumHostModel host
    property bool adding: false

    title: "Manage tags"
    width: Math.min(468, (parent ? parent.width : 468) - 48)
    closePolicy: adding ? Popup.NoAutoClose : Popup.CloseOnEscape

    function add() {
        if (dialog.adding || tagField.text.trim().length === 0)
            return
        dialog.adding = true
        dialog.host.createTag(tagField.text)
            .then(() => { tagField.clear(); dialog.adding = false },
                  () => { dialog.adding = false })
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Text {
            objectName: "manageTagsEmpty"
            visible: !dialog.host.hasTags
            text: "No tags yet."
            font: Theme.text.bodyMedium.font
            color: Theme.colors.onSurfaceVariant
        }
        Flow {
            visible: dialog.host.hasTags
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: dialog.host.tags
                delegate: Rectangle {
                    id: chip
                    required property string name
                    objectName: "manageTagsChip"
                    implicitWidth: chipText.implicitWidth + 24
                    implicitHeight: chipText.implicitHeight + 12
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.colors.outline
                    Text {
                        id: chipText
                        objectName: "manageTagsChipName"
                        anchors.centerIn: parent
                        text: chip.name
                        font: Theme.text.labelLarge.font
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: tagField
                objectName: "manageTagsField"
                Layout.fillWidth: true
                placeholderText: "e.g. bug"
                maximumLength: 64
                selectByMouse: true
                color: Theme.colors.onSurface
                placeholderTextColor: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
                onAccepted: dialog.add()
                background: Rectangle {
                    radius: 10
                    color: Theme.colors.surfaceContainerHighest
                    border.width: tagField.activeFocus ? 2 : 1
                    border.color: tagField.activeFocus ? Theme.colors.primary : Theme.colors.outlineVariant
                    Text {
                        visible: tagField.text.length > 0 || tagField.activeFocus
                        x: 10
                        y: -height / 2
                        text: "New tag"
                        font: Theme.text.labelSmall.font
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
            Item {
                implicitWidth: addButton.implicitWidth
                implicitHeight: addButton.implicitHeight
                ThemedButton {
                    id: addButton
                    objectName: "manageTagsAdd"
                    visible: !dialog.adding
                    kind: "tonal"
                    text: "Add tag"
                    leadingIcon: "add"
                    onClicked: dialog.add()
                }
                CircularProgress {
                    objectName: "manageTagsBusy"
                    visible: dialog.adding
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                }
            }
        }
    }

    footer: RowLayout {
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "manageTagsDone"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            kind: "text"
            text: "Done"
            onClicked: dialog.close()
        }
    }
}

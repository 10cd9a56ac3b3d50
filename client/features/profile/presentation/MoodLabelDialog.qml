import QtQuick
import QtQuick.Layouts
import Marlune

// "Custom mood label": the current label, the mood's default label as hint,
// at most 32 characters with a counter. "Save" (or Enter) closes it and
// hands over the trimmed text, "" for none.
ThemedDialog {
    id: dialog
    objectName: "MoodLabelDialog"
    title: "Custom mood label"
    width: Math.min(400, (parent ? parent.width : 400) - 48)

    property string mood
    property string label
    signal saved(string mood, string label)

    function save() {
        const text = labelField.text.trim()
        close()
        saved(mood, text)
    }

    onOpened: labelField.focusField()

    Column {
        width: dialog.availableWidth
        spacing: 4
        AuthTextField {
            id: labelField
            objectName: "moodLabelField"
            width: parent.width
            text: dialog.label
            maximumLength: 32
            Component.onCompleted: input.placeholderText = UserMenuRules.defaultMoodLabel(dialog.mood)
            Keys.onReturnPressed: dialog.save()
            Keys.onEnterPressed: dialog.save()
        }
        Text {
            objectName: "moodLabelCounter"
            anchors.right: parent.right
            text: labelField.text.length + "/32"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "moodLabelCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "moodLabelSave"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Save"
            onClicked: dialog.save()
        }
    }
}

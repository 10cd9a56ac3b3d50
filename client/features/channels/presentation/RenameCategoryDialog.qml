import QtQuick
import QtQuick.Layouts
import Marlune

// "Rename Category": the field starts with the current name. "Rename" or
// Enter reports the trimmed name and closes; a blank name keeps the dialog
// open and reports nothing.
ThemedDialog {
    id: dialog
    objectName: "RenameCategoryDialog"
    title: "Rename Category"
    width: Math.min(368, (parent ? parent.width : 368) - 48)
    property string currentName
    signal renamed(string name)

    function submit() {
        const name = ChannelForms.categoryNameOf(nameField.text)
        if (name === "")
            return
        renamed(name)
        close()
    }

    onOpened: nameField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        AuthTextField {
            id: nameField
            objectName: "renameCategoryField"
            Layout.fillWidth: true
            label: "Category name"
            text: dialog.currentName
            onAccepted: dialog.submit()
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "renameCategoryCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "renameCategorySubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Rename"
            onClicked: dialog.submit()
        }
    }
}

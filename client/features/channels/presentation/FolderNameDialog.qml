import QtQuick
import QtQuick.Layouts
import Marlune

// A folder's name: "Create folder" (a blank name closes it with nothing) or
// "Rename folder" (`keepOpenWhenBlank`: a blank name keeps it open). The
// field holds at most 32 characters, with its counter. `named` reports the
// trimmed name after the dialog has closed.
ThemedDialog {
    id: dialog
    objectName: "FolderNameDialog"
    width: Math.min(368, (parent ? parent.width : 368) - 48)
    property string name
    property string confirmText: "Create"
    property bool keepOpenWhenBlank: false
    signal named(string name)

    function submit() {
        const trimmed = RailForms.folderName(nameField.text)
        if (trimmed === null && dialog.keepOpenWhenBlank)
            return
        close()
        if (trimmed !== null)
            named(trimmed)
    }

    onOpened: nameField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 4
        AuthTextField {
            id: nameField
            objectName: "folderNameField"
            Layout.fillWidth: true
            label: "Folder name"
            text: dialog.name
            maximumLength: 32
            onAccepted: dialog.submit()
        }
        Text {
            objectName: "folderNameCounter"
            Layout.alignment: Qt.AlignRight
            text: nameField.text.length + "/32"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "folderNameCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "folderNameSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: dialog.confirmText
            onClicked: dialog.submit()
        }
    }
}

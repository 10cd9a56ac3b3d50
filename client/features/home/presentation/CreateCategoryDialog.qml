import QtQuick
import QtQuick.Layouts
import Marlune

// "Create Category" in the server whose id was captured when it opened.
// A name that is visually empty sends nothing; otherwise `created` gets the
// sanitised name (zero-width characters removed, trimmed) and the dialog
// closes. Enter in the field creates too.
ThemedDialog {
    id: dialog
    objectName: "CreateCategoryDialog"
    title: "Create Category"
    width: Math.min(368, (parent ? parent.width : 368) - 48)
    property string serverId
    signal created(string serverId, string name)

    function submit() {
        if (SafeLinks.isVisuallyEmpty(nameField.text))
            return
        created(serverId, SafeLinks.sanitizeName(nameField.text))
        close()
    }

    onOpened: nameField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        AuthTextField {
            id: nameField
            objectName: "categoryNameField"
            Layout.fillWidth: true
            label: "Category name"
            onAccepted: dialog.submit()
            Component.onCompleted: input.placeholderText = "e.g. Voice, Announcements"
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "createCategoryCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "createCategorySubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Create"
            onClicked: dialog.submit()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// "Create category" for two channels grouped by a drop: the field starts
// with "New category" and holds at most 64 characters, with its counter.
// "Create" reports the trimmed name (a blank one reports nothing) and
// closes; Enter in the field does not submit.
ThemedDialog {
    id: dialog
    objectName: "CreateCategoryFromChannelsDialog"
    title: "Create category"
    width: Math.min(368, (parent ? parent.width : 368) - 48)
    property string initialName: "New category"
    signal chosen(string name)

    onOpened: nameField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 4
        AuthTextField {
            id: nameField
            objectName: "groupCategoryField"
            Layout.fillWidth: true
            label: "Category name"
            text: dialog.initialName
            maximumLength: ChannelForms.categoryNameLimit
        }
        Text {
            objectName: "groupCategoryCounter"
            Layout.alignment: Qt.AlignRight
            text: nameField.text.length + "/" + ChannelForms.categoryNameLimit
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "groupCategoryCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "groupCategoryCreate"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Create"
            onClicked: {
                const name = ChannelForms.categoryNameOf(nameField.text)
                dialog.close()
                if (name !== "")
                    dialog.chosen(name)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Create a Server": a name of at most 64 characters, an optional
// description and the public switch. `created` gets the sanitised name, the
// trimmed description and the switch; the dialog closes without waiting.
// Enter in the fields does not submit.
ThemedDialog {
    id: dialog
    objectName: "CreateServerDialog"
    title: "Create a Server"
    width: Math.min(448, (parent ? parent.width : 448) - 48)
    signal created(string name, string description, bool isPublic)

    function submit() {
        if (SafeLinks.isVisuallyEmpty(nameField.text))
            return
        created(SafeLinks.sanitizeName(nameField.text), descriptionField.text.trim(), publicSwitch.checked)
        close()
    }

    onOpened: nameField.focusField()

    Flickable {
        width: dialog.availableWidth
        implicitHeight: Math.min(form.implicitHeight, 420)
        height: implicitHeight
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: form
            width: parent.width
            spacing: 12

            AuthTextField {
                id: nameField
                objectName: "serverNameField"
                Layout.fillWidth: true
                label: "Server Name"
                maximumLength: 64
                Component.onCompleted: input.placeholderText = "My Awesome Server"
            }
            Text {
                objectName: "serverNameCounter"
                Layout.alignment: Qt.AlignRight
                text: nameField.text.length + "/64"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            AuthTextField {
                id: descriptionField
                objectName: "serverDescriptionField"
                Layout.fillWidth: true
                label: "Description (Optional)"
                Component.onCompleted: input.placeholderText = "What is this server about?"
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "Public Server"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Anyone can find and join this server"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
                Switch {
                    id: publicSwitch
                    objectName: "serverPublicSwitch"
                    checked: false
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "createServerCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "createServerSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Create Server"
            onClicked: dialog.submit()
        }
    }
}

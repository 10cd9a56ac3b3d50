import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A labelled outlined field three lines high whose Enter runs `accepted`
// instead of starting a new line; its rule's text under it.
ColumnLayout {
    id: field
    property alias text: area.text
    property alias input: area
    property string label
    property string errorText
    signal accepted()

    spacing: 4

    function focusField() { area.forceActiveFocus() }

    Text {
        text: field.label
        color: area.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: 500
    }

    TextArea {
        id: area
        objectName: field.objectName.length > 0 ? field.objectName + "Input" : ""
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(implicitHeight, 3 * font.pixelSize * 1.5 + 28)
        wrapMode: TextEdit.Wrap
        color: Theme.colors.onSurface
        selectionColor: Theme.alpha(Theme.colors.primary, 40)
        font.family: Theme.fontFamily
        font.pixelSize: 15
        padding: 14
        Keys.onReturnPressed: event => { event.accepted = true; field.accepted() }
        Keys.onEnterPressed: event => { event.accepted = true; field.accepted() }

        background: Rectangle {
            radius: 12
            color: Theme.alpha(Theme.colors.surfaceContainerHighest, 60)
            border.width: area.activeFocus ? 2 : 1
            border.color: field.errorText.length > 0 ? Theme.colors.error
                : area.activeFocus ? Theme.colors.primary : Theme.colors.outline
        }
    }

    Text {
        objectName: field.objectName.length > 0 ? field.objectName + "Error" : ""
        Layout.fillWidth: true
        visible: field.errorText.length > 0
        text: field.errorText
        color: Theme.colors.error
        font.family: Theme.fontFamily
        font.pixelSize: 12
        wrapMode: Text.Wrap
        leftPadding: 14
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A labelled outlined field with a leading icon, an optional eye button for a
// hidden text and, under it, the text of its first failing rule.
ColumnLayout {
    id: field
    property alias text: input.text
    property alias input: input
    property string label
    property string iconName
    // An eye button flips `hidden`; without it a secret field stays masked.
    property bool secret: false
    property bool eyeButton: secret
    property bool hidden: secret
    property string errorText
    property int inputMethodHints: Qt.ImhNone
    property int maximumLength: 32767
    property int horizontalAlignment: TextInput.AlignLeft
    property bool monospace: false
    property int fontSize: 15
    property real letterSpacing: 0
    signal accepted()
    // The user changed the text.
    signal edited()

    spacing: 4

    function focusField() { input.forceActiveFocus() }

    Text {
        text: field.label
        visible: field.label.length > 0
        color: input.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: 500
    }

    TextField {
        id: input
        objectName: field.objectName.length > 0 ? field.objectName + "Input" : ""
        Layout.fillWidth: true
        echoMode: field.hidden ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: field.inputMethodHints
        maximumLength: field.maximumLength
        horizontalAlignment: field.horizontalAlignment
        color: Theme.colors.onSurface
        selectionColor: Theme.alpha(Theme.colors.primary, 40)
        font.family: field.monospace ? "monospace" : Theme.fontFamily
        font.pixelSize: field.fontSize
        font.letterSpacing: field.letterSpacing
        leftPadding: field.iconName.length > 0 ? 44 : 14
        rightPadding: field.eyeButton ? 44 : 14
        topPadding: 14
        bottomPadding: 14
        Accessible.name: field.label
        onAccepted: field.accepted()
        onTextEdited: field.edited()

        background: Rectangle {
            radius: 12
            color: Theme.alpha(Theme.colors.surfaceContainerHighest, 60)
            border.width: input.activeFocus ? 2 : 1
            border.color: field.errorText.length > 0 ? Theme.colors.error
                : input.activeFocus ? Theme.colors.primary : Theme.colors.outline
        }

        ThemeIcon {
            visible: field.iconName.length > 0
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: field.iconName
            color: Theme.colors.onSurfaceVariant
        }

        RoundButton {
            objectName: field.objectName.length > 0 ? field.objectName + "Eye" : ""
            visible: field.eyeButton
            flat: true
            radius: 16
            width: 32
            height: 32
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            onClicked: field.hidden = !field.hidden
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: field.hidden ? "view-conceal-symbolic" : "view-reveal-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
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

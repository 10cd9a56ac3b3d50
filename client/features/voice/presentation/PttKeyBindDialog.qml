import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Set Push-to-Talk Key": a click on the key box listens for one key press;
// "Save" hands the captured key on, "Cancel" changes nothing.
Popup {
    id: dialog
    objectName: "pttKeyBindDialog"
    // The stored id of the current key (ids pass 32 bits).
    property double currentKey: 32
    // The stored id of the saved key.
    signal saved(double key)

    modal: true
    onAboutToShow: keyBox.reset()
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: 360
    padding: 20
    background: Rectangle { radius: 16; color: Theme.colors.surfaceContainerHigh }

    ColumnLayout {
        anchors.fill: parent
        spacing: 14
        Text {
            text: "Set Push-to-Talk Key"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "pttInstruction"
            text: keyBox.listening ? "Press a key..." : "Click below and press a key to bind"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        PttKeyBox {
            id: keyBox
            objectName: "pttKeyBox"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: keyBox.listening ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerHighest
                border.width: keyBox.listening ? 2 : 1
                border.color: keyBox.listening ? Theme.colors.primary : Theme.colors.outlineVariant
                Text {
                    objectName: "pttKeyText"
                    anchors.centerIn: parent
                    text: keyBox.listening ? "..."
                        : VoiceViewRules.keyName(keyBox.captured ? keyBox.pendingKey : dialog.currentKey)
                    color: keyBox.listening ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "pttCancelButton"
                kind: "text"
                text: "Cancel"
                onClicked: dialog.close()
            }
            ThemedButton {
                objectName: "pttSaveButton"
                text: "Save"
                enabled: keyBox.captured
                onClicked: {
                    dialog.saved(keyBox.pendingKey)
                    dialog.close()
                }
            }
        }
    }
}

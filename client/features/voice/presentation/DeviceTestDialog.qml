pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Device Check" before a voice join: the microphone and speaker pickers,
// the live microphone level and "Don't show this again". `done(true)` from
// "Join Voice" (storing the tick first), `done(false)` from "Cancel", and
// `done(undefined)` when closed another way.
GlassDialog {
    id: dialog
    objectName: "DeviceTestDialog"
    title: "Device Check"
    width: 400

    VoiceSessionView { id: voice }
    AudioDevicesRef { id: devicesRef }
    DeviceCheckModel { id: check }

    component SmallTitle: Text {
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: 600
    }
    AudioAvailability { id: audio }

    ColumnLayout {
        width: parent.width
        spacing: 10
        Rectangle {
            objectName: "audioUnavailableNotice"
            visible: audio.unavailable
            Layout.fillWidth: true
            implicitHeight: noticeText.implicitHeight + 16
            radius: 10
            color: Theme.colors.errorContainer
            Text {
                id: noticeText
                objectName: "audioUnavailableText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                anchors.fill: parent
                anchors.margins: 8
                text: "Audio is unavailable: no sound server or audio device was found. You can join, but you will not hear anyone or be heard."
                wrapMode: Text.Wrap
                color: Theme.colors.onErrorContainer
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        SmallTitle { text: "Microphone" }
        DeviceCheckPicker {
            objectName: "microphone"
            notifier: devicesRef.notifier
            emptyText: "No microphones found"
            listName: "inputDevices"
            selected: voice.selectedInputDevice
            onPicked: id => voice.setInputDevice(id)
        }
        SmallTitle { text: "Input Level" }
        ProgressBar {
            id: levelBar
            objectName: "inputLevelBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: Math.max(0, Math.min(1, check.level))
            background: Rectangle { implicitHeight: 8; radius: 4; color: Theme.colors.surfaceContainerHighest }
            contentItem: Item {
                implicitHeight: 8
                Rectangle {
                    objectName: "inputLevelFill"
                    width: levelBar.visualPosition * parent.width
                    height: parent.height
                    radius: 4
                    color: check.levelTone === "error" ? Theme.colors.error
                         : check.levelTone === "orange" ? "#FF9800" : "#4CAF50"
                }
            }
        }
        SmallTitle { text: "Speaker" }
        DeviceCheckPicker {
            objectName: "speaker"
            notifier: devicesRef.notifier
            emptyText: "No speakers found"
            listName: "outputDevices"
            selected: voice.selectedOutputDevice
            onPicked: id => voice.setOutputDevice(id)
        }
        RowLayout {
            spacing: 4
            ThemedCheckBox {
                id: dontShow
                objectName: "dontShowAgain"
            }
            Text {
                text: "Don't show this again"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 13
                TapHandler { onTapped: dontShow.checked = !dontShow.checked }
            }
        }
    }

    actions: [
        ThemedButton {
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            onClicked: dialog.finish(false)
        },
        ThemedButton {
            objectName: "joinVoiceButton"
            text: "Join Voice"
            onClicked: {
                check.confirmJoin(dontShow.checked)
                if (dialog.live)
                    dialog.finish(true)
            }
        }
    ]
}

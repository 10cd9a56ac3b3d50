pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Audio Settings": devices, the live microphone level with the activation
// threshold, the sensitivity, push-to-talk and the two tests.
Rectangle {
    id: sheet
    objectName: "audioSettingsPanel"
    signal closeRequested()
    readonly property alias model: audio

    AudioSheetModel { id: audio }
    AudioDevicesRef { id: devicesRef }
    readonly property var devices: devicesRef.notifier !== null ? devicesRef.notifier.value : null
    // The slider's value while the user drags, else -1.
    property real dragValue: -1
    readonly property real shownThreshold: dragValue >= 0 ? dragValue : audio.threshold

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Theme.colors.surfaceContainer

    component Heading: Text {
        Accessible.role: Accessible.Heading
        Accessible.name: text
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }

    component DeviceSelector: ColumnLayout {
        id: selector
        property string title
        property string icon
        property var list
        property string selectedId
        signal chosen(string id)
        Layout.fillWidth: true
        RowLayout {
            ThemeIcon { Layout.preferredWidth: 18; Layout.preferredHeight: 18; name: selector.icon; color: Theme.colors.primary }
            Heading { text: selector.title }
        }
        ComboBox {
            id: combo
            Layout.fillWidth: true
            textRole: "text"
            valueRole: "value"
            model: VoiceSettingsForms.deviceChoices(selector.list)
            currentIndex: Math.max(0, indexOfValue(selector.selectedId))
            onActivated: selector.chosen(currentValue)
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Audio Settings"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            VoiceButton {
                objectName: "closeAudioSheet"
                icon: "window-close-symbolic"
                tip: "Close"
                active: true
                onPressed: sheet.closeRequested()
            }
        }

        CircularProgress {
            color: Theme.colors.primary
            strokeWidth: 2
            visible: devicesRef.notifier !== null && devicesRef.notifier.loading
            running: visible
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }
        ErrorCard {
            visible: devicesRef.notifier !== null && devicesRef.notifier.hasError
            Layout.fillWidth: true
            compact: true
            title: "Couldn't list audio devices"
            message: "Check microphone permissions and try again."
            retryEnabled: true
            onRetry: ProviderReload.invalidate("audioDevices")
        }
        DeviceSelector {
            objectName: "inputSelector"
            title: "Input Device"
            icon: "audio-input-microphone-symbolic"
            list: sheet.devices !== null ? sheet.devices.inputDevices : null
            selectedId: audio.inputDevice
            onChosen: id => audio.setInputDevice(id)
        }
        DeviceSelector {
            objectName: "outputSelector"
            title: "Output Device"
            icon: "audio-headphones-symbolic"
            list: sheet.devices !== null ? sheet.devices.outputDevices : null
            selectedId: audio.outputDevice
            onChosen: id => audio.setOutputDevice(id)
        }

        Heading { text: "Microphone Level" }
        Item {
            id: meter
            objectName: "levelMeter"
            Layout.fillWidth: true
            Layout.preferredHeight: 12
            readonly property var stops: VoiceViewRules.levelMeterStops(audio.level, Theme.colors.primary)
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: Theme.colors.surfaceContainerHighest
            }
            Rectangle {
                objectName: "levelFill"
                height: parent.height
                width: parent.width * Math.max(0, Math.min(1, audio.level))
                radius: 6
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: meter.stops[0] }
                    GradientStop { position: 0.5; color: meter.stops[1] }
                    GradientStop { position: 1.0; color: meter.stops[2] }
                }
            }
            Rectangle {
                objectName: "thresholdMarker"
                x: VoiceViewRules.thresholdMarkerX(sheet.shownThreshold, meter.width)
                width: 2
                height: parent.height
                color: Theme.colors.onSurface
            }
        }

        Heading { text: "Voice Activation Sensitivity" }
        Slider {
            id: slider
            objectName: "thresholdSlider"
            Layout.fillWidth: true
            from: 0
            to: 0.5
            value: sheet.shownThreshold
            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + (slider.availableHeight - height) / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: Theme.colors.surfaceContainerHighest
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.colors.primary
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + (slider.availableHeight - height) / 2
                width: 18
                height: 18
                radius: 9
                color: Theme.colors.primary
            }
            onMoved: sheet.dragValue = value
            onPressedChanged: {
                if (!pressed && sheet.dragValue >= 0) {
                    const released = sheet.dragValue
                    sheet.dragValue = -1
                    audio.setThreshold(released)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Sensitive"; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 11 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "thresholdPercent"
                text: VoiceSettingsForms.thresholdPercentText(sheet.shownThreshold)
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
            Item { Layout.fillWidth: true }
            Text { text: "Aggressive"; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 11 }
        }

        Heading { text: "Push-to-Talk" }
        SettingsToggleRow {
            objectName: "pttToggle"
            Layout.fillWidth: true
            title: "Enable Push-to-Talk"
            description: VoiceViewRules.pttSubtitle(audio.pttEnabled, audio.pttKey)
            value: audio.pttEnabled
            onToggled: wanted => audio.setPttEnabled(wanted)
        }
        RowLayout {
            visible: audio.pttEnabled
            Layout.fillWidth: true
            Text { text: "Push-to-Talk Key: "; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 14 }
            ThemedButton {
                objectName: "pttKeyButton"
                kind: "tonal"
                text: audio.pttKeyName
                onClicked: keyDialog.open()
            }
        }
        Rectangle {
            visible: audio.pttEnabled
            Layout.fillWidth: true
            Layout.preferredHeight: note.implicitHeight + 16
            radius: 8
            color: Theme.colors.surfaceContainerHigh
            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                ThemeIcon { Layout.preferredWidth: 16; Layout.preferredHeight: 16; name: "dialog-information-symbolic"; color: Theme.colors.primary }
                Text {
                    id: note
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "PTT works when the app window is focused. Hold the key to speak, release to mute."
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ThemedButton {
                objectName: "testSpeakersButton"
                kind: "tonal"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Test Speakers"
                leadingIcon: "audio-speakers-symbolic"
                onClicked: audio.testSpeakers()
            }
            ThemedButton {
                objectName: "testMicButton"
                kind: "tonal"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Test Mic"
                leadingIcon: "audio-input-microphone-symbolic"
                onClicked: audio.startMicTest()
            }
        }
    }

    PttKeyBindDialog {
        id: keyDialog
        currentKey: audio.pttKey
        onSaved: key => audio.setPttKey(key)
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The "Voice" part of the voice and video settings: devices, the microphone
// level against the voice-activation threshold, processing, push-to-talk, and
// the speaker and record-and-play checks. Every change goes to the voice
// session, which applies and stores it; the panel keeps only the shown level,
// the dragged threshold and the record state.
SettingsList {
    id: panel
    objectName: "VoiceSettingsPanel"
    outerSpacing: 0
    shrinkWrap: true
    scrollable: false

    VoiceSessionView { id: voice }
    AudioDevicesRef { id: devicesRef }
    VoiceSettingsPanelModel { id: model }
    // The threshold being dragged; NaN while none is.
    property real draggedThreshold: NaN
    readonly property real thresholdInUse: isNaN(draggedThreshold) ? voice.activationThreshold
                                                                    : draggedThreshold

    SettingsCard {
        objectName: "inputDeviceCard"
        title: "Input Device"
        iconName: "audio-input-microphone-symbolic"
        AudioDeviceSection {
            notifier: devicesRef.notifier
            SettingsDropdownRow {
                objectName: "microphonePicker"
                label: "Microphone"
                expanded: true
                items: VoiceSettingsForms.deviceChoices(devicesRef.notifier && devicesRef.notifier.value
                                                        ? devicesRef.notifier.value.inputDevices : [])
                value: voice.selectedInputDevice
                onChosen: value => voice.setInputDevice(value)
            }
        }
    }
    SettingsCard {
        objectName: "outputDeviceCard"
        title: "Output Device"
        iconName: "audio-headphones-symbolic"
        AudioDeviceSection {
            notifier: devicesRef.notifier
            SettingsDropdownRow {
                objectName: "speakerPicker"
                label: "Speakers / Headphones"
                expanded: true
                items: VoiceSettingsForms.deviceChoices(devicesRef.notifier && devicesRef.notifier.value
                                                        ? devicesRef.notifier.value.outputDevices : [])
                value: voice.selectedOutputDevice
                onChosen: value => voice.setOutputDevice(value)
            }
        }
    }
    SettingsCard {
        objectName: "micLevelCard"
        title: "Microphone Level"
        iconName: "audio-volume-high-symbolic"
        childrenPadding: 12
        Item {
            Layout.fillWidth: true
            implicitHeight: 12
            LedLevelMeter {
                objectName: "micLevelMeter"
                anchors.fill: parent
                level: model.level
            }
            Rectangle {
                objectName: "thresholdMark"
                width: 2
                height: parent.height + 4
                y: -2
                x: VoiceSettingsForms.thresholdMarkFraction(panel.thresholdInUse) * parent.width - 1
                color: Theme.colors.onSurface
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Text {
                objectName: "micLevelText"
                Layout.fillWidth: true
                text: VoiceSettingsForms.micLevelText(model.level)
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                objectName: "speakingWord"
                readonly property bool speaking: VoiceSettingsForms.speakingWord(
                                                     model.level, panel.thresholdInUse) === "Speaking"
                text: speaking ? "Speaking" : "Silent"
                color: speaking ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
    SettingsCard {
        objectName: "voiceActivationCard"
        title: "Voice Activation"
        iconName: "audio-input-microphone-symbolic"
        childrenPadding: 12
        Slider {
            id: thresholdSlider
            objectName: "thresholdSlider"
            Layout.fillWidth: true
            from: 0
            to: 0.5
            value: panel.thresholdInUse
            onMoved: panel.draggedThreshold = value
            onPressedChanged: {
                if (!pressed && !isNaN(panel.draggedThreshold)) {
                    const chosen = panel.draggedThreshold
                    panel.draggedThreshold = NaN
                    voice.setActivationThreshold(chosen)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Sensitive"; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "thresholdPercent"
                text: VoiceSettingsForms.thresholdPercentText(panel.thresholdInUse)
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: 600
            }
            Item { Layout.fillWidth: true }
            Text { text: "Aggressive"; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
        }
    }
    SettingsCard {
        title: "Voice Quality"
        iconName: "starred-symbolic"
        childrenPadding: 8
        InfoBanner {
            Layout.fillWidth: true
            text: "Voice quality is now controlled per-channel by the server admin. Go to Channel Settings to change the quality preset."
        }
    }
    SettingsCard {
        objectName: "audioProcessingCard"
        title: "Audio Processing"
        iconName: "preferences-system-symbolic"
        SettingsDropdownRow {
            objectName: "noisePicker"
            label: "Noise Suppression"
            description: VoiceSettingsForms.noiseEngineDescription(voice.noiseEngine)
            items: [{text: "Off", value: 0}, {text: "RNNoise (Light)", value: 1},
                    {text: "DeepFilterNet (Best)", value: 3}]
            value: voice.noiseEngine
            onChosen: value => voice.setNoiseEngine(value)
        }
        SettingsToggleRow {
            objectName: "echoCancellationRow"
            title: "Echo Cancellation"
            description: "Prevent audio feedback"
            value: voice.aecEnabled
            onToggled: wanted => voice.setAec(wanted)
        }
        SettingsToggleRow {
            objectName: "autoGainRow"
            title: "Auto Gain Control"
            description: "Automatically adjust microphone volume"
            value: voice.agcEnabled
            onToggled: wanted => voice.setAgc(wanted)
        }
    }
    SettingsCard {
        objectName: "pushToTalkCard"
        title: "Push-to-Talk"
        iconName: "input-keyboard-symbolic"
        SettingsToggleRow {
            objectName: "pushToTalkRow"
            title: "Enable Push-to-Talk"
            description: "Mute by default; transmit while the keybind is held"
            value: voice.pttEnabled
            onToggled: wanted => voice.setPttEnabled(wanted)
        }
        SettingsRow {
            objectName: "keybindRow"
            visible: voice.pttEnabled
            title: "Keybind"
            chevron: false
            tappable: false
            ThemedButton {
                objectName: "pushToTalkKeyButton"
                kind: "tonal"
                text: VoiceViewRules.keyName(voice.pttKey)
                onClicked: pttKeyDialog.open()
            }
        }
    }
    PttKeyBindDialog {
        id: pttKeyDialog
        currentKey: voice.pttKey
        onSaved: key => voice.setPttKey(key)
    }
    RowLayout {
        spacing: 12
        ThemedButton {
            objectName: "testSpeakersButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            kind: "tonal"
            leadingIcon: "audio-speakers-symbolic"
            text: "Test Speakers"
            onClicked: model.testSpeakers()
        }
        ThemedButton {
            objectName: "recordPlayButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            kind: "tonal"
            leadingIcon: model.recordIcon === "play" ? "media-playback-start-symbolic"
                                                     : "media-record-symbolic"
            labelColor: model.recordIcon === "recordError" ? Theme.colors.error
                                                           : Theme.colors.onSecondaryContainer
            text: model.recordText
            enabled: model.recordEnabled
            onClicked: model.recordAndPlay()
        }
    }
}

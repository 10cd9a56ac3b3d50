import QtQuick
import QtQuick.Layouts
import Marlune

// The "Voice & Video" section as far as it goes today: the audio devices the
// engine lists (refreshed on request) and the push-to-talk key; the video
// card says that its settings are not there yet. It publishes the anchors "Voice" and
// "Video" once laid out and withdraws them when it goes.
SettingsList {
    id: panel
    objectName: "VoiceVideoSettingsPanel"

    AudioDevicesRef { id: devicesRef }
    readonly property var devices: devicesRef.notifier !== null ? devicesRef.notifier.value : null
    readonly property bool engineMissing: devicesRef.notifier !== null
                                          && !devicesRef.notifier.loading && devices === null
    SectionAnchorsRef { id: anchorsRef }
    PushToTalkKey { id: ptt }

    // The devices the engine lists, the default one marked.
    component DeviceList: ColumnLayout {
        id: deviceList
        property string heading
        property var devices: []
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.topMargin: 8
        spacing: 4
        SettingsSectionHeader {
            Layout.fillWidth: true
            compact: true
            title: deviceList.heading
        }
        Text {
            visible: deviceList.devices.length === 0
            text: "None found"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        Repeater {
            model: deviceList.devices
            delegate: Text {
                required property var modelData
                Layout.fillWidth: true
                text: modelData.name + (modelData.isDefault ? "  (default)" : "")
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                elide: Text.ElideRight
            }
        }
    }
    function refreshDevices() {
        ProviderReload.invalidate("audioDevices")
    }

    // Published once the panel has been laid out (the turn after it is made).
    Timer {
        interval: 0
        running: true
        onTriggered: {
            if (anchorsRef.notifier !== null)
                anchorsRef.notifier.publish("voiceAndVideo",
                                            [{label: "Voice", key: "voiceAnchor"},
                                             {label: "Video", key: "videoAnchor"}])
        }
    }
    Component.onDestruction: {
        if (anchorsRef.notifier !== null)
            anchorsRef.notifier.withdraw("voiceAndVideo")
    }

    SettingsCard {
        objectName: "voiceAnchor"
        title: "Voice"
        iconName: "audio-input-microphone-symbolic"
        childrenBottomPadding: 16
        DeviceList {
            objectName: "inputDevices"
            heading: "Input Devices"
            devices: panel.devices ? panel.devices.inputDevices : []
        }
        DeviceList {
            objectName: "outputDevices"
            heading: "Output Devices"
            devices: panel.devices ? panel.devices.outputDevices : []
        }
        SettingsRow {
            objectName: "refreshDevicesRow"
            title: "Refresh devices"
            iconName: "view-refresh-symbolic"
            chevron: false
            onClicked: panel.refreshDevices()
        }
        SettingsRow {
            title: "Push to Talk Key"
            description: ptt.available ? "Hold this key to talk." : "Sign in to bind a key."
            iconName: "input-keyboard-symbolic"
            chevron: false
            tappable: false
            HotkeyRecorder {
                objectName: "pushToTalkRecorder"
                enabled: ptt.available
                currentKey: ptt.key
                onRecorded: key => ptt.setKey(key).then(() => {}, () => {})
            }
        }
    }
    InfoBanner {
        visible: panel.engineMissing
        variant: "error"
        text: "The audio engine is not available, so no devices can be listed."
    }
    SettingsCard {
        objectName: "videoAnchor"
        title: "Video"
        iconName: "camera-web-symbolic"
        childrenBottomPadding: 16
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            text: "Camera and video settings are not part of this version yet."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// The "Voice & Video" section: the voice settings under a "Voice" header and
// the video settings, embedded, under a "Video" one. It publishes the two
// headers as the section's anchors once laid out and withdraws them when it
// goes (only while they are still the section's).
SettingsList {
    id: panel
    objectName: "VoiceVideoSettingsPanel"

    SectionAnchorsRef { id: anchorsRef }

    // Published once the panel has been laid out (the turn after it is made).
    Timer {
        interval: 0
        running: true
        onTriggered: {
            if (anchorsRef.notifier !== null)
                anchorsRef.notifier.publish("voiceAndVideo",
                                            [{label: "Voice", key: "voiceVideo.voice"},
                                             {label: "Video", key: "voiceVideo.video"}])
        }
    }
    Component.onDestruction: {
        if (anchorsRef.notifier !== null)
            anchorsRef.notifier.withdraw("voiceAndVideo")
    }

    SettingsSectionHeader {
        objectName: "voiceVideo.voice"
        compact: true
        title: "Voice"
        iconName: "audio-input-microphone-symbolic"
    }
    VoiceSettingsPanel {}
    Rectangle {
        height: 1
        color: Theme.colors.outlineVariant
    }
    SettingsSectionHeader {
        objectName: "voiceVideo.video"
        compact: true
        title: "Video"
        iconName: "camera-web-symbolic"
    }
    VideoSettingsPanel {
        embedded: true
    }
}

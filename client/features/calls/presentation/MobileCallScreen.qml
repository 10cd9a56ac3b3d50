import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The phone-layout call page: the shells' background and the call view of
// the selected channel. Voice errors show as snack bars and are then cleared.
Page {
    id: page
    objectName: "mobileCallScreen"
    property string channelId
    property string channelName
    property string channelType
    signal backRequested()
    // The controls' settings button: the voice and video settings.
    signal settingsRequested()

    background: AmbientBackground {}
    CallView {
        id: callView
        anchors.fill: parent
        channelId: page.channelId
        channelName: page.channelName
        channelType: page.channelType
        opaque: false
        Component.onCompleted: callView.model.reportsVoiceErrors = true
        onSettingsRequested: page.settingsRequested()
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// The user panel under the channel list: the status chip while a voice
// session is set up or live, the user row with mute and deafen, and the media
// row while connected. Voice errors reach the user here as snack bars.
Rectangle {
    id: panel
    objectName: "voiceControls"
    // The avatar was tapped or secondary-clicked; `anchor` is the avatar.
    signal avatarActivated(Item anchor)
    // The video settings page belongs to the shell that hosts the panel.
    signal videoSettingsRequested()

    readonly property alias model: controls
    VoiceControlsModel {
        id: controls
        onGoLiveRequested: (gameId, windowHandle) => ScreenSharing.goLive(gameId, windowHandle)
    }

    // The device lists are asked for only while a session is live.
    Loader {
        id: audioCheck
        active: controls.chip === 2
        source: "AudioAvailability.qml"
    }
    readonly property bool audioUnavailable: audioCheck.item !== null
        && (audioCheck.item as AudioAvailability).unavailable

    implicitWidth: 280
    implicitHeight: column.implicitHeight + 16
    color: Theme.colors.surfaceContainerLow

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        // The status chip.
        Rectangle {
            id: chip
            objectName: "voiceStatusChip"
            visible: controls.chip !== 0
            readonly property bool connecting: controls.chip === 1
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: 10
            color: Theme.colors.surfaceContainerHigh
            MouseArea {
                anchors.fill: parent
                enabled: !chip.connecting
                onClicked: controls.expandCallView()
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 6
                spacing: 6
                CircularProgress {
                    color: Theme.colors.primary
                    strokeWidth: 2
                    objectName: "connectingSpinner"
                    visible: chip.connecting
                    running: visible
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                VoiceIndicator {
                    objectName: "voiceIndicator"
                    visible: !chip.connecting
                    speaking: controls.speaking
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        objectName: "chipTitle"
                        Layout.fillWidth: true
                        text: chip.connecting ? "Connecting…" : "Voice Connected"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        color: Theme.colors.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "chipSubtitle"
                        Layout.fillWidth: true
                        text: chip.connecting ? controls.connectingPhase : controls.channelName
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        elide: Text.ElideRight
                    }
                    // In the session, no sound server or device: nothing is heard.
                    Text {
                        objectName: "audioUnavailableLine"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        visible: !chip.connecting && panel.audioUnavailable
                        Layout.fillWidth: true
                        text: "Audio unavailable — no sound server or device"
                        color: Theme.colors.error
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        elide: Text.ElideRight
                    }
                }
                SecuringBadge {
                    objectName: "securingBadge"
                    visible: !chip.connecting && !controls.stage
                    secured: controls.secured
                }
                ConnectionQualityBars {
                    objectName: "chipQualityBars"
                    visible: !chip.connecting && !controls.stage && controls.quality !== 3
                    quality: controls.quality
                    size: 14
                }
                VoiceButton {
                    objectName: "connectionInfoButton"
                    visible: !chip.connecting
                    icon: "network-cellular-signal-good-symbolic"
                    tip: "Connection Info"
                    active: true
                    onPressed: popoverPopup.open()
                }
                VoiceButton {
                    objectName: "expandCallButton"
                    visible: !chip.connecting
                    icon: "view-fullscreen-symbolic"
                    tip: "Expand Call View"
                    active: true
                    onPressed: controls.expandCallView()
                }
                Rectangle {
                    objectName: "hangUpButton"
                    Accessible.role: Accessible.Button
                    Accessible.name: "Disconnect"
                    Accessible.onPressAction: controls.hangUp()
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 8
                    color: Theme.colors.error
                    ThemeIcon {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        name: "call-stop-symbolic"
                        color: Theme.colors.onError
                    }
                    MouseArea { anchors.fill: parent; onClicked: controls.hangUp() }
                }
            }
        }

        // The user row.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item {
                id: avatarButton
                objectName: "avatarButton"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Accessible.role: Accessible.Button
                Accessible.name: "Open profile"
                Rectangle {
                    objectName: "speakingRing"
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 20
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.colors.primary
                    opacity: controls.speaking ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 300 } }
                }
                UserAvatar {
                    anchors.centerIn: parent
                    size: 34
                    avatarUrl: controls.avatarUrl
                    name: controls.username
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: panel.avatarActivated(avatarButton)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "userName"
                    Layout.fillWidth: true
                    text: controls.username
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: controls.statusLine
                    elide: Text.ElideRight
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                }
            }
            VoiceButton {
                objectName: "muteButton"
                icon: controls.muted ? "microphone-disabled-symbolic" : "audio-input-microphone-symbolic"
                tip: controls.muted ? "Unmute" : "Mute"
                danger: controls.muted
                active: !controls.muted
                onPressed: controls.toggleMute()
            }
            VoiceButton {
                objectName: "deafenButton"
                icon: controls.deafened ? "audio-volume-muted-symbolic" : "audio-headphones-symbolic"
                tip: controls.deafened ? "Undeafen" : "Deafen"
                danger: controls.deafened
                active: !controls.deafened
                onPressed: controls.toggleDeafen()
            }
        }

        // The media row.
        RowLayout {
            objectName: "mediaRow"
            visible: controls.connected
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.preferredHeight: 36
                Layout.preferredWidth: group.implicitWidth + 4
                radius: 10
                color: Theme.colors.surfaceContainerHighest
                Row {
                    id: group
                    anchors.centerIn: parent
                    spacing: 2
                    VoiceButton {
                        objectName: "cameraButton"
                        icon: controls.videoEnabled ? "camera-web-symbolic" : "camera-disabled-symbolic"
                        tip: controls.videoEnabled ? "Stop Video" : "Start Video"
                        active: controls.videoEnabled
                        onPressed: ScreenSharing.toggleVideo()
                    }
                    VoiceButton {
                        objectName: "shareButton"
                        visible: controls.screenSharing || !controls.goLiveOffered
                        icon: controls.screenSharing ? "media-playback-stop-symbolic" : "video-display-symbolic"
                        tip: controls.screenSharing ? "Stop Sharing" : "Share Screen"
                        active: controls.screenSharing
                        onPressed: {
                            if (controls.screenSharing)
                                ScreenSharing.stopScreenShare()
                            else
                                ScreenSharing.pickAndStartScreenShare(panel)
                        }
                    }
                    Rectangle {
                        objectName: "goLiveChip"
                        visible: !controls.screenSharing && controls.goLiveOffered
                        height: 32
                        width: Math.min(160, goLiveRow.implicitWidth + 16)
                        radius: 8
                        color: Theme.colors.primary
                        Row {
                            id: goLiveRow
                            anchors.centerIn: parent
                            width: parent.width - 16
                            spacing: 4
                            ThemeIcon { width: 16; height: 16; name: "input-gaming-symbolic"; color: Theme.colors.onPrimary }
                            Text {
                                width: parent.width - 20
                                text: controls.goLiveText
                                elide: Text.ElideRight
                                color: Theme.colors.onPrimary
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        HoverHandler { id: goLiveHover }
                        ToolTip.delay: 500
                        ToolTip.visible: goLiveHover.hovered
                        ToolTip.text: controls.goLiveText
                        MouseArea { anchors.fill: parent; onClicked: controls.goLive() }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            VoiceButton {
                objectName: "videoSettingsButton"
                icon: "emblem-photos-symbolic"
                tip: "Video Settings"
                active: true
                onPressed: panel.videoSettingsRequested()
            }
            VoiceButton {
                objectName: "audioSettingsButton"
                icon: "emblem-system-symbolic"
                tip: "Audio Settings"
                active: true
                onPressed: audioSheet.open()
            }
        }
    }

    Popup {
        id: popoverPopup
        objectName: "voiceConnectionPopup"
        parent: T.Overlay.overlay
        x: 8
        y: parent ? parent.height - height - 8 : 0
        modal: true
        padding: 0
        background: Item {}
        contentItem: VoiceDebugPopover {
            onDebugRequested: {
                popoverPopup.close()
                debugPopup.open()
            }
        }
    }
    VoiceDebugDialog { id: debugPopup }
    AudioSettingsSheet { id: audioSheet }
}

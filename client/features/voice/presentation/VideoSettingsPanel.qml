pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// How camera video is sent: the preset, the codec and the camera, with a
// preview, the engine's current configuration and its hardware probe.
// `embedded` (inside the voice and video page): as tall as its content, not
// scrolling, and publishing no anchors of its own.
SettingsList {
    id: panel
    objectName: "VideoSettingsPanel"
    property bool embedded: false
    outerSpacing: embedded ? 0 : 24
    shrinkWrap: embedded
    scrollable: !embedded

    VideoSettingsModel { id: video }
    VoiceSessionView { id: voice }
    SectionAnchorsRef { id: anchorsRef }
    AuthStateRef { id: authRef }
    readonly property string userId: authRef.notifier !== null && authRef.notifier.state.user
                                     && authRef.notifier.state.user.id !== undefined
                                     ? authRef.notifier.state.user.id : ""
    // The call's own camera, drawn in the box in place of any preview.
    readonly property bool sessionVideoShown: voice.isConnected && voice.isVideoEnabled
                                              && userId !== ""

    function publishAnchors() {
        if (!embedded && anchorsRef.notifier !== null)
            anchorsRef.notifier.publish("voiceAndVideo", video.anchors)
    }
    Timer {
        interval: 0
        running: !panel.embedded
        onTriggered: panel.publishAnchors()
    }
    // Published again the turn after loading, and the standalone preview
    // stopped the turn after the call's own video took the box.
    Timer {
        id: afterLoad
        interval: 0
        onTriggered: panel.publishAnchors()
    }
    Connections {
        target: video
        enabled: !panel.embedded
        function onLoadedChanged() { afterLoad.restart() }
    }
    Timer {
        id: stopForSession
        interval: 0
        onTriggered: {
            if (panel.sessionVideoShown)
                video.stopStandalonePreview()
        }
    }
    Component.onDestruction: {
        if (!embedded && anchorsRef.notifier !== null)
            anchorsRef.notifier.withdraw("voiceAndVideo")
    }
    onSessionVideoShownChanged: {
        if (sessionVideoShown)
            stopForSession.restart()
    }

    component Heading: Text {
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 16
        font.weight: 600
    }
    component Hint: Text {
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
    component Chip: Rectangle {
        id: chipRoot
        property string iconName
        property alias text: chipText.text
        implicitWidth: chipRow.implicitWidth + 16
        implicitHeight: 28
        radius: 8
        color: Theme.colors.surfaceContainerHighest
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            ThemeIcon { width: 14; height: 14; anchors.verticalCenter: parent.verticalCenter; name: chipRoot.iconName; color: Theme.colors.onSurfaceVariant }
            Text { id: chipText; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 12 }
        }
    }

    // 1. The preview box, 16:9.
    Rectangle {
        objectName: "video.preview"
        implicitHeight: width * 9 / 16
        radius: 12
        clip: true
        color: Theme.colors.surfaceContainerHigh
        StandalonePreviewView {
            id: preview
            objectName: "standalonePreview"
            anchors.fill: parent
            visible: video.previewRunning && !panel.sessionVideoShown
        }
        Rectangle {
            visible: preview.visible && preview.hasFrame
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 8
            radius: 6
            color: "#99000000"
            width: frameLabel.implicitWidth + 12
            height: frameLabel.implicitHeight + 6
            Text {
                id: frameLabel
                objectName: "previewLabel"
                anchors.centerIn: parent
                text: preview.label
                color: "white"
                font.family: "monospace"
                font.pixelSize: 11
            }
        }
        CircularProgress {
            anchors.centerIn: parent
            width: 24
            height: 24
            visible: preview.visible && !preview.hasFrame
            color: Theme.colors.primary
        }
        Rectangle {
            objectName: "stopPreviewPill"
            visible: preview.visible
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            radius: height / 2
            color: "#B0000000"
            width: stopRow.implicitWidth + 16
            height: 28
            Row {
                id: stopRow
                anchors.centerIn: parent
                spacing: 4
                ThemeIcon { width: 14; height: 14; anchors.verticalCenter: parent.verticalCenter; name: "media-playback-stop-symbolic"; color: "white" }
                Text { text: "Stop"; color: "white"; font.family: Theme.fontFamily; font.pixelSize: 12 }
            }
            TapHandler { onTapped: video.toggleStandalonePreview(panel.sessionVideoShown) }
        }
        ColumnLayout {
            objectName: "previewPlaceholder"
            visible: !preview.visible && !panel.sessionVideoShown
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 8
            ThemeIcon { Layout.alignment: Qt.AlignHCenter; width: 36; height: 36; name: "camera-disabled-symbolic"; color: Theme.colors.onSurfaceVariant }
            Text {
                objectName: "cameraLine"
                Layout.alignment: Qt.AlignHCenter
                text: video.cameraLine
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            Text {
                objectName: "previewError"
                Layout.fillWidth: true
                visible: video.previewError.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: video.previewError
                color: Theme.colors.error
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            ThemedButton {
                objectName: "startPreviewButton"
                Layout.alignment: Qt.AlignHCenter
                visible: video.supportsPreview
                kind: "tonal"
                leadingIcon: "media-playback-start-symbolic"
                text: "Start preview"
                onClicked: video.toggleStandalonePreview(panel.sessionVideoShown)
            }
            Hint {
                objectName: "previewNote"
                Layout.fillWidth: true
                visible: !video.supportsPreview
                horizontalAlignment: Text.AlignHCenter
                text: "Preview activates automatically once you turn your camera on in a call."
            }
        }
        RemoteVideoView {
            objectName: "sessionVideo"
            anchors.fill: parent
            visible: panel.sessionVideoShown
            userId: visible ? panel.userId : ""
            fit: RemoteVideoView.Cover
        }
    }

    // 2. The engine's configuration.
    SettingsCard {
        objectName: "video.current"
        visible: video.hasConfig
        title: "Current Configuration"
        iconName: "preferences-system-symbolic"
        childrenPadding: 12
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Chip { objectName: "configSize"; iconName: "view-fullscreen-symbolic"; text: video.configSize }
            Chip { objectName: "configFps"; iconName: "media-playback-start-symbolic"; text: video.configFps }
            Chip { objectName: "configBitrate"; iconName: "network-transmit-symbolic"; text: video.configBitrate }
            Chip { objectName: "configCodec"; iconName: "video-x-generic-symbolic"; text: video.configCodec }
        }
    }

    // 3. The presets.
    ColumnLayout {
        objectName: "video.quality"
        spacing: 8
        Heading { text: "Video Quality" }
        Hint {
            Layout.fillWidth: true
            text: "Higher quality requires more bandwidth and may need hardware encoding (GPU acceleration)"
        }
        Repeater {
            model: video.presets
            delegate: Rectangle {
                id: card
                required property var modelData
                readonly property bool selected: video.selectedQuality === modelData.value
                readonly property bool selectable: modelData.selectable
                objectName: "presetCard_" + modelData.value
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 24
                radius: 12
                color: selected ? Theme.colors.primaryContainer
                     : Theme.alpha(Theme.colors.surfaceContainerHighest, selectable ? 100 : 50)
                layer.enabled: selected
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    opacity: card.selectable ? 1 : 0.4
                    Rectangle {
                        width: 18; height: 18; radius: 9
                        color: "transparent"
                        border.width: 2
                        border.color: card.selected ? Theme.colors.onPrimaryContainer : Theme.colors.outline
                        Rectangle { anchors.centerIn: parent; width: 8; height: 8; radius: 4; visible: card.selected; color: Theme.colors.onPrimaryContainer }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            spacing: 8
                            Text {
                                text: card.modelData.title
                                color: card.selected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                                font.weight: 600
                            }
                            Rectangle {
                                objectName: "presetTag"
                                readonly property string tag: !card.selectable ? "Coming soon"
                                                              : video.hardwareTag ? "HW" : ""
                                visible: tag.length > 0
                                radius: 4
                                color: Theme.colors.tertiaryContainer
                                width: tagText.implicitWidth + 10
                                height: tagText.implicitHeight + 4
                                Text { id: tagText; anchors.centerIn: parent; text: parent.tag; color: Theme.colors.onTertiaryContainer; font.family: Theme.fontFamily; font.pixelSize: 10; font.weight: 700 }
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.description
                            color: card.selected ? Theme.alpha(Theme.colors.onPrimaryContainer, 80) : Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                    }
                    CircularProgress {
                        width: 18; height: 18
                        visible: video.busy && card.selected
                        color: Theme.colors.primary
                    }
                }
                TapHandler {
                    enabled: card.selectable && !video.busy
                    onTapped: video.changeQuality(card.modelData.value)
                }
            }
        }
    }

    // 4. Hardware encoding.
    SettingsCard {
        title: "Hardware Encoding"
        iconName: "dialog-information-symbolic"
        childrenPadding: 12
        Hint {
            Layout.fillWidth: true
            text: "All presets automatically use hardware video encoding (GPU acceleration) when available, and fall back to software otherwise.\n\nSupported GPUs:\nNVIDIA: GTX 1000+ series (NVENC)\nAMD: RX 400+ series (AMF)\nIntel: 7th gen+ / Kaby Lake+ (Quick Sync)\n\nSoftware encoding at 1080p60 and above is CPU-heavy — prefer a lower preset if this machine lacks a supported GPU."
        }
    }

    // 5. The codec.
    ColumnLayout {
        objectName: "video.codec"
        spacing: 8
        Heading { text: "Video Codec" }
        Hint { Layout.fillWidth: true; text: "AV1 offers ~30% better compression but requires newer hardware" }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: video.codecs
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool selected: video.selectedCodec === modelData.value
                    readonly property bool choosable: modelData.usable && !video.busy
                    objectName: "codecChip_" + modelData.value
                    width: codecRow.implicitWidth + 20
                    height: 34
                    radius: 8
                    color: selected ? Theme.colors.secondaryContainer : "transparent"
                    border.width: 1
                    border.color: selected ? Theme.colors.secondaryContainer : Theme.colors.outline
                    Row {
                        id: codecRow
                        anchors.centerIn: parent
                        spacing: 6
                        ThemeIcon {
                            width: 16; height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: chip.modelData.icon === "blocked" ? "action-unavailable-symbolic"
                                : chip.modelData.icon === "hardware" ? "weather-storm-symbolic"
                                : "application-x-firmware-symbolic"
                            color: chip.modelData.icon === "blocked" ? Theme.alpha(Theme.colors.onSurfaceVariant, 50)
                                 : chip.modelData.icon === "hardware" ? Theme.colors.primary
                                 : Theme.alpha(Theme.colors.onSurfaceVariant, 60)
                        }
                        Text { text: chip.modelData.label; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 13 }
                    }
                    HoverHandler { id: chipHover }
                    ToolTip.visible: chipHover.hovered
                    ToolTip.text: chip.modelData.toolTip
                    TapHandler {
                        enabled: chip.choosable
                        onTapped: video.changeCodec(chip.modelData.value)
                    }
                }
            }
        }
    }

    // 6. The probe.
    Rectangle {
        id: probe
        objectName: "probeDiagnostics"
        visible: video.hasProbe
        property bool expanded: false
        implicitHeight: probeColumn.implicitHeight + 24
        radius: 12
        color: Theme.colors.surfaceContainerHighest
        border.width: 1
        border.color: Theme.colors.outlineVariant
        ColumnLayout {
            id: probeColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ThemeIcon {
                    width: 20; height: 20
                    name: video.probeFailed ? "dialog-error-symbolic" : "emblem-ok-symbolic"
                    color: video.probeFailed ? Theme.colors.error : Theme.colors.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text { text: "Probe Diagnostics"; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 14; font.weight: 600 }
                    Text {
                        objectName: "probeSubtitle"
                        text: video.probeFailed ? "Tap to see why hardware backends are missing"
                                                : "All probed backends succeeded"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
                ThemeIcon { width: 18; height: 18; name: probe.expanded ? "pan-up-symbolic" : "pan-down-symbolic"; color: Theme.colors.onSurfaceVariant }
                TapHandler { onTapped: probe.expanded = !probe.expanded }
            }
            Repeater {
                model: probe.expanded ? video.probeBlocks : []
                delegate: ColumnLayout {
                    id: block
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 2
                    Rectangle { visible: block.index === 3; Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }
                    Text { text: block.modelData.title; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 13; font.weight: 600 }
                    Text {
                        visible: block.modelData.rows.length === 0
                        text: "No probe data"
                        font.italic: true
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    Repeater {
                        model: block.modelData.rows
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 6
                            ThemeIcon {
                                width: 14; height: 14
                                name: parent.modelData.ok ? "emblem-ok-symbolic" : "dialog-error-symbolic"
                                color: parent.modelData.ok ? Theme.colors.primary : Theme.colors.error
                            }
                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: parent.modelData.backend + (parent.modelData.ok ? "" : " — " + parent.modelData.failure)
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
    }

    // 7. The camera.
    ColumnLayout {
        objectName: "video.camera"
        visible: video.cameras.length > 0
        spacing: 8
        Heading { text: "Camera" }
        Hint { Layout.fillWidth: true; text: "Applies the next time you turn your camera on." }
        SettingsDropdownRow {
            objectName: "cameraPicker"
            Layout.fillWidth: true
            expanded: true
            enabled: !video.busy
            items: {
                const out = [{text: video.automaticCameraLabel, value: ""}]
                for (const c of video.cameras)
                    out.push({text: c.name, value: c.id})
                return out
            }
            value: video.selectedCameraId
            onChosen: value => video.changeCamera(value)
        }
    }
}

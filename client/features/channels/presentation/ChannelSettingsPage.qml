pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One server channel's settings: the Overview (name, slow mode, age
// restriction and, for voice and stage channels, voice and video quality and
// the user limit, saved together) and the Permissions tab with the override
// editor. Opened on a settings page route; `finished()` on back.
Rectangle {
    id: page
    objectName: "ChannelSettingsPage"
    color: Theme.colors.surfaceContainerLowest

    property string channelId
    property string serverId
    // 0 Overview, 1 Permissions.
    property int tab: 0
    property bool shown: true
    signal finished()

    Component.onDestruction: shown = false
    Keys.onEscapePressed: finished()

    ChannelSettingsModel {
        id: form
        channelId: page.channelId
        serverId: page.serverId
    }

    // A lost Permissions right sends the page back to the Overview.
    readonly property bool permissionsLost: tab === 1 && !form.canEditPermissions
    onPermissionsLostChanged: {
        if (permissionsLost && shown)
            tab = 0
    }

    function save() {
        form.save().then(() => {
            if (page.shown)
                SnackBars.showSuccess("Channel settings saved", 2000)
        }, failure => {
            if (page.shown)
                SnackBars.showComposedError("Failed to save: " + failure)
        })
    }

    Rectangle {
        id: titleBar
        objectName: "channelSettingsTitleBar"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        color: Theme.colors.surfaceContainer
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 16
            spacing: 8
            RoundButton {
                objectName: "backButton"
                flat: true
                radius: 20
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                onClicked: page.finished()
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
            }
            Text {
                objectName: "channelSettingsTitle"
                Layout.fillWidth: true
                text: form.found ? form.channelName + " Settings" : "Channel Settings"
                color: Theme.colors.onSurface
                font: Theme.text.titleLarge.font
                elide: Text.ElideRight
            }
            CircularProgress {
                objectName: "channelSettingsSaving"
                visible: form.found && page.tab === 0 && form.canEdit && form.saving
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                color: Theme.colors.primary
            }
            ThemedButton {
                objectName: "channelSettingsSave"
                visible: form.found && page.tab === 0 && form.canEdit && !form.saving
                kind: "filled"
                leadingIcon: "document-save-symbolic"
                text: "Save"
                enabled: form.hasChanges && !form.saving
                onClicked: page.save()
            }
        }
    }

    Text {
        objectName: "channelNotFound"
        anchors.centerIn: parent
        visible: !form.found
        text: "Channel not found"
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }

    RowLayout {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: form.found
        spacing: 0

        Rectangle {
            objectName: "channelSettingsSidePanel"
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            color: Theme.colors.surfaceContainerLow
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.colors.outlineVariant
            }
            Column {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4
                Repeater {
                    model: [
                        {name: "overviewTab", label: "Overview", icon: "settings", index: 0},
                        {name: "permissionsTab", label: "Permissions", icon: "security-high-symbolic", index: 1}
                    ]
                    delegate: ItemDelegate {
                        id: tabButton
                        required property var modelData
                        objectName: tabButton.modelData.name
                        visible: tabButton.modelData.index === 0 || form.canEditPermissions
                        width: parent.width - 1
                        height: visible ? 44 : 0
                        highlighted: page.tab === tabButton.modelData.index
                        onClicked: page.tab = tabButton.modelData.index
                        background: Rectangle {
                            radius: 8
                            color: tabButton.highlighted ? Theme.alpha(Theme.colors.primary, 40)
                                                          : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 10
                            ThemeIcon {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                name: tabButton.modelData.icon
                                color: tabButton.highlighted ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tabButton.modelData.label
                                color: tabButton.highlighted ? Theme.colors.primary : Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                font.weight: tabButton.highlighted ? 600 : 400
                            }
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Flickable {
                id: scroller
                objectName: "channelOverview"
                anchors.fill: parent
                visible: page.tab === 0 || !form.canEditPermissions
                contentWidth: width
                contentHeight: column.implicitHeight + 48
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ColumnLayout {
                    id: column
                    width: Math.min(640, scroller.width - 48)
                    x: 24
                    y: 24
                    spacing: 12

                    InfoBanner {
                        objectName: "readOnlyBanner"
                        Layout.fillWidth: true
                        visible: !form.canEdit
                        iconName: "lock"
                        text: "You need the Manage Channels permission to edit this channel."
                    }

                    ChannelSettingsSection { title: "Channel Name" }
                    TextField {
                        id: nameField
                        objectName: "channelNameField"
                        Layout.fillWidth: true
                        enabled: form.canEdit
                        placeholderText: "Channel name"
                        maximumLength: 64
                        text: form.nameText
                        onTextEdited: form.nameText = text
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        background: Rectangle {
                            radius: 8
                            color: Theme.colors.surfaceContainerHigh
                            border.color: nameField.activeFocus ? Theme.colors.primary : Theme.colors.outlineVariant
                        }
                    }
                    Text {
                        objectName: "channelNameCounter"
                        Layout.alignment: Qt.AlignRight
                        text: nameField.length + "/64"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }

                    ChannelSettingsSection {
                        title: "Slow Mode"
                        subtitle: "Limit how often users can send messages"
                    }
                    ComboBox {
                        objectName: "slowModeBox"
                        Layout.preferredWidth: 200
                        enabled: form.canEdit
                        model: form.slowModeLabels
                        currentIndex: form.slowModeIndex
                        onActivated: index => form.pickSlowMode(index)
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: "Age-Restricted Channel"
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                                font.weight: 600
                            }
                            Text {
                                text: "Users must confirm their age before viewing"
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                            }
                        }
                        Switch {
                            id: nsfwSwitch
                            objectName: "nsfwSwitch"
                            enabled: form.canEdit
                            opacity: enabled ? 1 : 0.5
                            checked: form.nsfw
                            onToggled: form.nsfw = checked
                            indicator: Rectangle {
                                implicitWidth: 44
                                implicitHeight: 24
                                x: nsfwSwitch.leftPadding
                                y: (nsfwSwitch.height - height) / 2
                                radius: 12
                                color: nsfwSwitch.checked ? Theme.colors.primary
                                                          : Theme.colors.surfaceContainerHighest
                                border.color: nsfwSwitch.checked ? Theme.colors.primary : Theme.colors.outline
                                Rectangle {
                                    x: nsfwSwitch.checked ? parent.width - width - 4 : 4
                                    y: 4
                                    width: 16
                                    height: 16
                                    radius: 8
                                    color: nsfwSwitch.checked ? Theme.colors.onPrimary : Theme.colors.outline
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "voiceSection"
                        Layout.fillWidth: true
                        visible: form.isVoice
                        spacing: 12
                        Text {
                            Layout.topMargin: 12
                            text: "VOICE SETTINGS"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: 700
                            font.letterSpacing: 1
                        }
                        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }

                        ChannelSettingsSection {
                            title: "Voice Quality"
                            subtitle: "Controls bitrate, codec complexity, and latency"
                        }
                        ColumnLayout {
                            objectName: "voiceQualityGroup"
                            Layout.fillWidth: true
                            enabled: form.canEdit
                            opacity: form.canEdit ? 1 : 0.5
                            spacing: 0
                            Repeater {
                                model: form.voiceQualityChoices
                                delegate: RadioButton {
                                    id: radio
                                    required property var modelData
                                    required property int index
                                    objectName: "voiceQuality_" + radio.index
                                    Layout.fillWidth: true
                                    checked: form.voiceQuality === radio.modelData.value
                                    onClicked: form.pickVoiceQuality(radio.modelData.value)
                                    contentItem: Column {
                                        leftPadding: radio.indicator.width + 8
                                        Text {
                                            objectName: "voiceQualityTitle"
                                            text: radio.modelData.title
                                            color: Theme.colors.onSurface
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 14
                                        }
                                        Text {
                                            text: radio.modelData.desc
                                            color: Theme.colors.onSurfaceVariant
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 12
                                        }
                                    }
                                }
                            }
                        }

                        ChannelSettingsSection {
                            title: "Video Quality"
                            subtitle: "Camera quality for all participants"
                        }
                        ComboBox {
                            objectName: "videoQualityBox"
                            Layout.preferredWidth: 200
                            enabled: form.canEdit
                            model: form.videoQualityLabels
                            currentIndex: form.videoQualityIndex
                            onActivated: index => form.pickVideoQuality(index)
                        }

                        ChannelSettingsSection {
                            title: "User Limit"
                            subtitle: "0 = no limit, max 99 participants"
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Slider {
                                id: limitSlider
                                objectName: "userLimitSlider"
                                Layout.fillWidth: true
                                enabled: form.canEdit
                                from: 0
                                to: 99
                                stepSize: 1
                                snapMode: Slider.SnapAlways
                                value: form.userLimitSliderValue
                                onMoved: form.slideUserLimit(value)
                                ToolTip {
                                    parent: limitSlider.handle
                                    visible: limitSlider.pressed
                                    text: form.userLimitText
                                }
                            }
                            Text {
                                objectName: "userLimitText"
                                Layout.preferredWidth: 64
                                text: form.userLimitText
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }
            // The override editor exists while its tab is shown.
            Loader {
                id: permissionsLoader
                objectName: "permissionsLoader"
                anchors.fill: parent
                readonly property bool wanted: page.tab === 1 && form.canEditPermissions
                onWantedChanged: {
                    if (wanted)
                        setSource("ChannelPermissionsScreen.qml", {channelId: page.channelId,
                                  channelName: form.channelName, serverId: page.serverId})
                    else
                        setSource("")
                }
            }
        }
    }
}

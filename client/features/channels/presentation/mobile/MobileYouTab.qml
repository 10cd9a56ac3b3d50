pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's You tab: the signed-in user's card (the avatar ringed
// in the status colour, name and tag, the status chip with the mood, badges,
// "ABOUT ME"), the status and mood sheet, "Settings" and "Log out" after a
// confirmation. A spinner while nobody is signed in.
Item {
    id: tab
    objectName: "mobileYouTab"
    signal settingsRequested()

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    readonly property var user: auth !== null ? auth.state.user : ({})
    readonly property bool hasUser: user.id !== undefined
    readonly property string status: hasUser ? user.status : "offline"
    readonly property string mood: hasUser ? user.mood : "none"
    readonly property string moodLabel: hasUser ? user.moodLabel : ""
    readonly property string tag: hasUser ? user.discriminator : ""
    readonly property color statusColor: RailForms.statusColor(status)

    UserProfileModel {
        id: profile
        userId: tab.hasUser ? tab.user.id : ""
        username: tab.hasUser ? tab.user.username : ""
    }

    function copyTag() {
        const text = RailForms.tagCopyText(user.username, tag)
        if (text === "")
            return
        TextClipboard.setText(text)
        SnackBars.showInfo("Tag copied", 1000)
    }
    function showStatusMoodSheet(): Drawer {
        const sheet = statusMoodSheet.createObject(EncryptionViews.hostFor(tab)) as Drawer
        sheet.closed.connect(() => sheet.destroy())
        sheet.open()
        return sheet
    }
    function showMoodLabelDialog(mood: string) {
        const dialog = moodLabelDialog.createObject(EncryptionViews.hostFor(tab), {
            destroyOnClose: true, mood: mood, label: tab.moodLabel
        }) as MoodLabelDialog
        dialog.saved.connect((savedMood, label) => {
            if (tab.auth !== null)
                tab.auth.setMood(savedMood, label)
        })
        dialog.open()
    }
    function confirmLogout(): ThemedDialog {
        const dialog = logoutDialog.createObject(EncryptionViews.hostFor(tab), {destroyOnClose: true}) as ThemedDialog
        dialog.open()
        return dialog
    }

    BusyIndicator {
        objectName: "mobileYouProgress"
        anchors.centerIn: parent
        visible: !tab.hasUser
        running: visible
    }

    Flickable {
        anchors.fill: parent
        visible: tab.hasUser
        contentWidth: width
        contentHeight: card.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: card
            x: 20
            y: 24
            width: parent.width - 40
            spacing: 14

            // The avatar in a ring of the status colour.
            Rectangle {
                objectName: "mobileYouRing"
                Layout.alignment: Qt.AlignHCenter
                width: 96
                height: 96
                radius: 48
                color: "transparent"
                border.width: 3
                border.color: tab.statusColor
                UserAvatar {
                    anchors.centerIn: parent
                    size: 84
                    avatarUrl: tab.hasUser && tab.user.avatarUrl ? tab.user.avatarUrl : ""
                    name: tab.hasUser ? tab.user.username : ""
                }
            }

            // Name and tag; with a tag the line copies both.
            Item {
                objectName: "mobileYouNameAndTag"
                Layout.fillWidth: true
                implicitHeight: nameLine.implicitHeight
                Row {
                    id: nameLine
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, parent.width)
                    spacing: 4
                    Text {
                        objectName: "mobileYouName"
                        width: Math.min(implicitWidth, parent.parent.width - tagText.implicitWidth - 4)
                        text: tab.hasUser ? tab.user.username : ""
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 24
                        font.weight: 700
                    }
                    Text {
                        id: tagText
                        objectName: "mobileYouTag"
                        visible: tab.tag !== ""
                        anchors.baseline: parent.children[0].baseline
                        text: "#" + tab.tag
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                        font.weight: 600
                    }
                }
                TapHandler {
                    enabled: tab.tag !== ""
                    onTapped: tab.copyTag()
                }
            }

            // The status chip, with the mood under it.
            ItemDelegate {
                objectName: "mobileYouStatusChip"
                Layout.alignment: Qt.AlignHCenter
                padding: 8
                leftPadding: 14
                rightPadding: 10
                background: Rectangle {
                    radius: height / 2
                    color: Theme.alpha(tab.statusColor, 14)
                }
                contentItem: ColumnLayout {
                    spacing: 4
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 6
                        Rectangle {
                            objectName: "mobileYouStatusDot"
                            width: 10
                            height: 10
                            radius: 5
                            color: tab.statusColor
                        }
                        Text {
                            objectName: "mobileYouStatusLabel"
                            text: RailForms.statusLabel(tab.status)
                            color: tab.statusColor
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 600
                        }
                        ThemeIcon {
                            width: 16
                            height: 16
                            name: "expand-more"
                            color: tab.statusColor
                        }
                    }
                    RowLayout {
                        objectName: "mobileYouMood"
                        visible: tab.mood !== "none"
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 6
                        ThemeIcon {
                            width: 16
                            height: 16
                            name: RailForms.moodIcon(tab.mood)
                            color: Theme.colors.secondary
                        }
                        Text {
                            objectName: "mobileYouMoodLabel"
                            text: RailForms.moodShownLabel(tab.mood, tab.moodLabel)
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                }
                onClicked: tab.showStatusMoodSheet()
            }

            Flow {
                objectName: "mobileYouBadges"
                Layout.fillWidth: true
                visible: profile.badges.count > 0
                spacing: 6
                Repeater {
                    model: profile.badges
                    Rectangle {
                        id: chip
                        required property string label
                        required property string icon
                        required property string chipColor
                        required property string tooltip
                        objectName: "mobileYouBadge"
                        width: chipRow.implicitWidth + 16
                        height: 26
                        radius: 13
                        color: Theme.alpha(chip.chipColor, 15)
                        HoverHandler { id: chipHover }
                        TapHandler { id: chipHold; longPressThreshold: 0.4 }
                        ToolTip.visible: chipHover.hovered || chipHold.pressed
                        ToolTip.text: chip.tooltip
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            ThemeIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14
                                height: 14
                                name: chip.icon
                                color: chip.chipColor
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.label
                                color: chip.chipColor
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: 600
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "mobileYouAbout"
                visible: tab.hasUser && tab.user.description !== ""
                Layout.fillWidth: true
                implicitHeight: aboutColumn.implicitHeight + 28
                radius: 18
                color: Theme.colors.surfaceContainer
                ColumnLayout {
                    id: aboutColumn
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 6
                    Text {
                        text: "ABOUT ME"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: 600
                        font.letterSpacing: 0.8
                    }
                    Text {
                        Layout.fillWidth: true
                        text: tab.hasUser ? tab.user.description : ""
                        wrapMode: Text.Wrap
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: actions.implicitHeight
                radius: 18
                color: Theme.colors.surfaceContainer
                clip: true
                ColumnLayout {
                    id: actions
                    width: parent.width
                    spacing: 0
                    ActionRow {
                        objectName: "mobileYouSettings"
                        iconName: "settings"
                        label: "Settings"
                        chevron: true
                        onChosen: tab.settingsRequested()
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.preferredHeight: 1
                        color: Theme.colors.outlineVariant
                    }
                    ActionRow {
                        objectName: "mobileYouLogOut"
                        iconName: "logout"
                        label: "Log out"
                        tint: Theme.colors.error
                        onChosen: tab.confirmLogout()
                    }
                }
            }
        }
    }

    component ActionRow: ItemDelegate {
        id: actionRow
        property string iconName
        property string label
        property bool chevron: false
        property color tint: Theme.colors.onSurface
        signal chosen()
        Layout.fillWidth: true
        Layout.preferredHeight: 52
        leftPadding: 16
        rightPadding: 16
        background: Rectangle {
            color: actionRow.hovered ? Theme.alpha(Theme.colors.onSurface, 6) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 14
            ThemeIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: actionRow.iconName
                color: actionRow.tint
            }
            Text {
                Layout.fillWidth: true
                text: actionRow.label
                color: actionRow.tint
                font.family: Theme.fontFamily
                font.pixelSize: 15
            }
            ThemeIcon {
                visible: actionRow.chevron
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "chevron-right"
                color: Theme.colors.onSurfaceVariant
            }
        }
        onClicked: actionRow.chosen()
    }

    // A dense row of the sheet: a leading item, the label and trailing items.
    component SheetRow: Rectangle {
        id: sheetRow
        property string label
        property bool current: false
        default property alias leading: leadingBox.data
        property alias trailing: trailingBox.data
        signal clicked()
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        color: rowHover.hovered ? Theme.alpha(Theme.colors.onSurface, 6) : "transparent"
        HoverHandler { id: rowHover }
        TapHandler { onTapped: sheetRow.clicked() }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 12
            spacing: 14
            Item {
                id: leadingBox
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            Text {
                Layout.fillWidth: true
                text: sheetRow.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 15
            }
            Row {
                id: trailingBox
                spacing: 4
            }
        }
    }

    component SheetHeader: Text {
        Layout.leftMargin: 20
        Layout.topMargin: 8
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: 600
        font.letterSpacing: 0.8
    }

    Component {
        id: statusMoodSheet
        Drawer {
            id: sheet
            objectName: "mobileStatusMoodSheet"
            edge: Qt.BottomEdge
            width: parent ? parent.width : 360
            height: sheetColumn.implicitHeight + 28
            background: Rectangle {
                color: Theme.colors.surfaceContainerLow
                radius: 24
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 24; color: parent.color }
            }

            ColumnLayout {
                id: sheetColumn
                width: sheet.width
                y: 10
                spacing: 0
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    width: 36
                    height: 4
                    radius: 2
                    color: Theme.colors.outlineVariant
                }
                SheetHeader { text: "STATUS" }
                Repeater {
                    model: tab.hasUser ? RailForms.statuses() : []
                    delegate: SheetRow {
                        id: statusRow
                        required property string modelData
                        objectName: "sheetStatus_" + modelData
                        label: RailForms.statusLabel(modelData)
                        current: modelData === tab.status
                        Rectangle {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: RailForms.statusColor(statusRow.modelData)
                        }
                        trailing: ThemeIcon {
                            visible: statusRow.current
                            objectName: "sheetStatusCheck"
                            width: 20
                            height: 20
                            name: "check"
                            color: Theme.colors.primary
                        }
                        onClicked: {
                            if (tab.auth !== null)
                                tab.auth.updateStatus(statusRow.modelData)
                            sheet.close()
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 4
                    Layout.preferredHeight: 1
                    color: Theme.colors.outlineVariant
                }
                SheetHeader { text: "MOODS" }
                SheetRow {
                    objectName: "sheetClearMood"
                    visible: tab.hasUser && tab.mood !== "none"
                    label: "Clear mood"
                    ThemeIcon {
                        anchors.fill: parent
                        name: "close"
                        color: Theme.colors.onSurface
                    }
                    onClicked: {
                        if (tab.auth !== null)
                            tab.auth.setMood("none")
                        sheet.close()
                    }
                }
                Repeater {
                    model: tab.hasUser ? RailForms.moods() : []
                    delegate: SheetRow {
                        id: moodRow
                        required property string modelData
                        objectName: "sheetMood_" + modelData
                        current: modelData === tab.mood
                        label: current ? RailForms.moodShownLabel(modelData, tab.moodLabel)
                                       : RailForms.moodDefaultLabel(modelData)
                        ThemeIcon {
                            anchors.fill: parent
                            name: RailForms.moodIcon(moodRow.modelData)
                            color: moodRow.current ? Theme.colors.primary : Theme.colors.onSurface
                        }
                        trailing: [
                            ToolButton {
                                objectName: "sheetRenameMood"
                                visible: moodRow.current
                                width: 32
                                height: 32
                                background: Item {}
                                contentItem: ThemeIcon { name: "edit"; color: Theme.colors.onSurfaceVariant }
                                ToolTip.visible: hovered
                                ToolTip.text: "Rename mood"
                                onClicked: tab.showMoodLabelDialog(moodRow.modelData)
                            },
                            ThemeIcon {
                                visible: moodRow.current
                                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                width: 20
                                height: 20
                                name: "check"
                                color: Theme.colors.primary
                            }
                        ]
                        onClicked: {
                            if (moodRow.current)
                                return
                            if (tab.auth !== null)
                                tab.auth.setMood(moodRow.modelData)
                            sheet.close()
                        }
                    }
                }
            }
        }
    }

    Component { id: moodLabelDialog; MoodLabelDialog {} }

    Component {
        id: logoutDialog
        ThemedDialog {
            id: confirm
            objectName: "logOutDialog"
            title: "Log out?"
            width: Math.min(360, (parent ? parent.width : 360) - 48)
            ColumnLayout {
                width: confirm.availableWidth
                Text {
                    Layout.fillWidth: true
                    text: "You will need to sign in again to use Marlune."
                    wrapMode: Text.Wrap
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "logOutCancel"
                    Layout.bottomMargin: 16
                    kind: "text"
                    text: "Cancel"
                    onClicked: confirm.close()
                }
                ThemedButton {
                    objectName: "logOutConfirm"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    kind: "tonal"
                    text: "Log out"
                    onClicked: {
                        confirm.close()
                        if (tab.auth !== null)
                            tab.auth.logout()
                    }
                }
            }
        }
    }
}

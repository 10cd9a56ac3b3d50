import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// The signed-in user's menu, opened from the user panel's avatar: a 280-pixel
// card at the window's lower left, right of the server rail, over a light
// barrier; a click outside closes it. It fades in and grows from 95 % over
// 200 ms. Status and mood changes go to the sign-in state and the card stays
// open; the rest close it first. The opener connects `settingsRequested` to
// the shell's settings (and may override `user` and the update inputs).
Popup {
    id: card
    objectName: "UserMenuCard"

    property bool destroyOnClose: false
    onClosed: if (destroyOnClose) destroy()

    AuthStateRef { id: authRef }
    UpdateRef { id: updateRef }
    readonly property AuthNotifier auth: authRef.notifier

    property var user: auth !== null ? auth.state.user : ({})
    property bool updateAvailable: updateRef.notifier !== null && updateRef.notifier.state.updateAvailable
    property string updateVersion: updateRef.notifier !== null ? updateRef.notifier.state.version : ""

    readonly property bool hasUser: user.id !== undefined
    readonly property string status: hasUser ? user.status : "offline"
    readonly property string mood: hasUser ? user.mood : "none"
    readonly property string moodLabel: hasUser ? user.moodLabel : ""
    readonly property string discriminator: hasUser ? user.discriminator : ""

    signal statusChosen(string status)
    signal moodChosen(string mood, string label)
    signal signOutRequested()
    signal settingsRequested()

    function chooseStatus(status: string) {
        statusChosen(status)
        if (auth !== null)
            auth.updateStatus(status)
    }
    function chooseMood(mood: string, label: string) {
        moodChosen(mood, label)
        if (auth !== null)
            auth.setMood(mood, label)
    }
    function signOut() {
        close()
        signOutRequested()
        if (auth !== null)
            auth.logout()
    }
    function copyTag() {
        TextClipboard.setText(UserMenuRules.copiedTag(user.username, discriminator))
        if (card.opened)
            SnackBars.showSuccess("Tag copied", 1000)
    }
    function showMoodLabelDialog(mood: string, label: string) {
        const dialog = moodDialog.createObject(T.Overlay.overlay,
                                               {mood: mood, label: label, destroyOnClose: true}) as MoodLabelDialog
        dialog.saved.connect((savedMood, savedLabel) => card.chooseMood(savedMood, savedLabel))
        dialog.open()
    }
    function openProfile() {
        close()
        if (!hasUser)
            return
        const panel = profilePanel.createObject(T.Overlay.overlay, {
            userId: user.id, username: user.username,
            avatarUrl: user.avatarUrl === undefined || user.avatarUrl === null ? "" : user.avatarUrl,
            destroyOnClose: true}) as UserProfilePanel
        panel.open()
    }
    function startUpdate() {
        close()
        if (updateRef.notifier !== null)
            updateRef.notifier.startUpdate().then(() => {}, error => SnackBars.showError(error))
    }
    function openSettings() {
        close()
        settingsRequested()
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.26) }
    x: 80
    y: parent ? parent.height - height - 16 : 0
    width: 280
    height: Math.min(420, body.implicitHeight)
    padding: 0
    transformOrigin: Popup.BottomLeft

    enter: Transition {
        NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 200; easing.type: Easing.OutCubic }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutQuad }
    }

    background: Item {
        SoftShadow { anchors.fill: parent; radius: 20 }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Theme.alpha(Theme.colors.surfaceContainerHigh, 96)
            border.width: 1
            border.color: Theme.colors.outlineVariant
        }
    }

    // An icon, a gap and a label that ends in an ellipsis; the whole row taps.
    component CardRow: Item {
        id: row
        property string icon
        property string label
        property color tint: Theme.colors.onSurface
        property bool bold: false
        property bool useDot: false
        property color dotColour: "transparent"
        default property alias trailing: trailer.data
        signal tapped()
        Layout.fillWidth: true
        implicitHeight: 38
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            radius: 12
            color: rowHover.hovered ? Theme.alpha(Theme.colors.onSurface, 6) : "transparent"
        }
        HoverHandler { id: rowHover }
        TapHandler { onTapped: row.tapped() }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                ThemeIcon {
                    anchors.fill: parent
                    visible: !row.useDot
                    name: row.icon
                    color: row.tint
                }
                Rectangle {
                    objectName: "rowDot"
                    anchors.centerIn: parent
                    visible: row.useDot
                    width: 10
                    height: 10
                    radius: 5
                    color: row.dotColour
                }
            }
            Text {
                objectName: "rowLabel"
                Layout.fillWidth: true
                text: row.label
                elide: Text.ElideRight
                color: row.tint
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: row.bold ? 600 : 400
            }
            Row {
                id: trailer
                spacing: 4
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        Layout.preferredHeight: 1
        color: Theme.colors.outlineVariant
    }

    component MoodRow: CardRow {
        id: moodRow
        required property int index
        property string currentMood
        property string currentLabel
        signal picked(string mood)
        signal renameRequested(string mood)
        readonly property moodRowLook look: UserMenuRules.moodRow(moodRow.index, moodRow.currentMood,
                                                                  moodRow.currentLabel)
        objectName: "moodRow_" + look.mood
        icon: look.icon
        label: look.label
        tint: look.selected ? Theme.colors.primary : Theme.colors.onSurface
        bold: look.selected
        onTapped: if (!moodRow.look.selected) moodRow.picked(moodRow.look.mood)
        ThemeIcon {
            objectName: "moodCheck"
            width: 18
            height: 18
            visible: moodRow.look.selected
            name: "check"
            color: Theme.colors.primary
        }
        ToolButton {
            id: renameButton
            objectName: "moodRename"
            visible: moodRow.look.selected
            width: 24
            height: 24
            padding: 3
            background: Item {}
            contentItem: ThemeIcon { name: "edit"; color: Theme.colors.onSurfaceVariant }
            ToolTip.visible: renameButton.hovered
            ToolTip.text: "Rename mood"
            onClicked: moodRow.renameRequested(moodRow.look.mood)
        }
    }

    Flickable {
        objectName: "userMenuScroll"
        anchors.fill: parent
        clip: true
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 0

            // The header on the accent gradient.
            Rectangle {
                objectName: "userMenuHeader"
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                // The gradient fades out downwards, so only the top corners show round.
                radius: 20
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.accentGlowTop }
                    GradientStop { position: 1; color: "transparent" }
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 12
                    spacing: 12

                    Item {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        UserAvatar {
                            size: 48
                            rounding: 20
                            avatarUrl: card.hasUser && card.user.avatarUrl ? card.user.avatarUrl : ""
                            name: card.hasUser ? card.user.username : ""
                        }
                        Rectangle {
                            objectName: "userMenuStatusDot"
                            x: 48 - 12
                            y: 48 - 12
                            width: 14
                            height: 14
                            radius: 7
                            color: UserMenuRules.status(card.status).colour
                            border.width: 2
                            border.color: Theme.colors.surfaceContainerHigh
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "userMenuName"
                                Layout.maximumWidth: 150
                                text: UserMenuRules.userName(card.hasUser ? card.user.username : "")
                                elide: Text.ElideRight
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                                font.weight: 600
                            }
                            Text {
                                objectName: "userMenuTag"
                                visible: text !== ""
                                text: UserMenuRules.tagSuffix(card.discriminator)
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                            }
                            ToolButton {
                                objectName: "userMenuCopyTag"
                                visible: card.discriminator !== ""
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                padding: 4
                                background: Item {}
                                contentItem: ThemeIcon { name: "copy"; color: Theme.colors.onSurfaceVariant }
                                onClicked: card.copyTag()
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Text {
                            objectName: "userMenuEmail"
                            Layout.fillWidth: true
                            text: card.hasUser ? card.user.email : ""
                            elide: Text.ElideRight
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
            }

            // The status row: hovering or tapping it opens the status menu once.
            CardRow {
                id: statusRow
                objectName: "userMenuStatusRow"
                property bool menuOpen: false
                label: "Online Status"
                function openMenu() {
                    if (menuOpen)
                        return
                    menuOpen = true
                    const origin = UserMenuRules.statusMenuOrigin(
                        statusRow.mapToItem(null, 0, 0, statusRow.width, statusRow.height),
                        Qt.size(card.parent.width, card.parent.height))
                    const menu = statusMenu.createObject(card.parent, {current: card.status}) as UserStatusMenu
                    menu.picked.connect(status => card.chooseStatus(status))
                    menu.closed.connect(() => {
                        statusRow.menuOpen = false
                        menu.destroy()
                    })
                    menu.popup(origin.x, origin.y)
                }
                useDot: true
                dotColour: UserMenuRules.status(card.status).colour
                onTapped: openMenu()
                MouseArea {
                    objectName: "statusRowHover"
                    parent: statusRow
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                    onContainsMouseChanged: if (containsMouse) statusRow.openMenu()
                }
                ThemeIcon {
                    width: 18
                    height: 18
                    name: "chevron-right"
                    color: Theme.colors.onSurfaceVariant
                }
            }

            Divider {}

            Text {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 2
                leftPadding: 16
                text: "Moods"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 700
            }
            CardRow {
                objectName: "clearMoodRow"
                visible: UserMenuRules.offersClearMood(card.mood)
                icon: "close"
                label: "Clear mood"
                onTapped: card.chooseMood("none", "")
            }
            MoodRow {
                index: 0
                currentMood: card.mood
                currentLabel: card.moodLabel
                onPicked: mood => card.chooseMood(mood, "")
                onRenameRequested: mood => card.showMoodLabelDialog(mood, card.moodLabel)
            }
            MoodRow {
                index: 1
                currentMood: card.mood
                currentLabel: card.moodLabel
                onPicked: mood => card.chooseMood(mood, "")
                onRenameRequested: mood => card.showMoodLabelDialog(mood, card.moodLabel)
            }
            MoodRow {
                index: 2
                currentMood: card.mood
                currentLabel: card.moodLabel
                onPicked: mood => card.chooseMood(mood, "")
                onRenameRequested: mood => card.showMoodLabelDialog(mood, card.moodLabel)
            }

            Divider {}
            CardRow {
                objectName: "myProfileRow"
                icon: "person"
                label: "My Profile"
                onTapped: card.openProfile()
            }
            Divider {}
            CardRow {
                objectName: "updateRow"
                visible: card.updateAvailable
                icon: "update"
                label: UserMenuRules.updateEntryLabel(card.updateAvailable, card.updateVersion)
                tint: Theme.colors.primary
                onTapped: card.startUpdate()
            }
            CardRow {
                objectName: "settingsRow"
                icon: "settings"
                label: "Settings"
                onTapped: card.openSettings()
            }
            CardRow {
                objectName: "signOutRow"
                icon: "logout"
                label: "Sign Out"
                onTapped: card.signOut()
            }
            Item { Layout.preferredHeight: 4 }
        }
    }

    Component { id: statusMenu; UserStatusMenu {} }
    Component { id: moodDialog; MoodLabelDialog {} }
    Component { id: profilePanel; UserProfilePanel {} }
}

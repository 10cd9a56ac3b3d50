import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The devices that may skip the two-factor prompt, with revoke one and
// revoke all. Loads the list anew on every opening; `finished()` on back.
Rectangle {
    id: screen
    objectName: "TrustedDevicesScreen"
    color: Theme.colors.surfaceContainerLowest

    signal finished()

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    // The list and its load phase belong to the trusted devices' state; the
    // cards bind to its list model, so a reload keeps the rows that stay.
    TrustedDevicesRef { id: devicesRef }
    readonly property TrustedDevicesNotifier trusted: devicesRef.notifier
    // "loading", "failed" or "done".
    readonly property string phase: trusted ? trusted.state.phase : "loading"
    readonly property string loadError: trusted ? trusted.state.error : ""
    readonly property int deviceCount: trusted ? trusted.state.count : 0
    property bool shown: true

    Component.onCompleted: load()
    Component.onDestruction: shown = false

    function load() {
        if (trusted)
            trusted.reload()
    }

    function refresh() { load() }

    // A failing call is not caught here: it goes to the uncaught-error log.
    function revoke(deviceId: string) {
        auth.revokeTrustedDevice(deviceId).then(
            revoked => {
                if (!screen.shown)
                    return
                if (revoked === true) {
                    SnackBars.showSuccess("Device revoked")
                    screen.refresh()
                } else {
                    SnackBars.showError("Failed to revoke device")
                }
            },
            failure => UncaughtErrors.report(failure))
    }

    function revokeAll() {
        revokeAllDialog.answer = undefined
        revokeAllDialog.open()
    }

    function afterRevokeAllQuestion(answer: var) {
        if (answer !== true)
            return
        screen.auth.revokeAllTrustedDevices().then(
            count => {
                if (!screen.shown)
                    return
                SnackBars.showSuccess(SecurityForms.revokedText(Number(count)))
                screen.refresh()
            },
            failure => UncaughtErrors.report(failure))
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Trusted Devices"
        leadingIcon: "back"
        leadingName: "backButton"
        onLeadingClicked: screen.finished()
    }

    Item {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        CircularProgress {
            objectName: "devicesLoading"
            anchors.centerIn: parent
            visible: screen.phase === "loading"
            color: Theme.colors.primary
        }

        ColumnLayout {
            objectName: "devicesFailed"
            anchors.centerIn: parent
            width: Math.min(480, parent.width - 48)
            visible: screen.phase === "failed"
            spacing: 12
            ThemeIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                name: "error-outline"
                color: Theme.colors.error
            }
            Text {
                objectName: "devicesFailedText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Could not load devices: " + screen.loadError
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            ThemedButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "outlined"
                text: "Retry"
                onClicked: screen.refresh()
            }
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: screen.phase === "done"
            contentWidth: width
            contentHeight: list.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: list
                width: Math.min(600, scroller.width - 48)
                x: (scroller.width - width) / 2
                y: 24
                spacing: 16

                InfoBanner {
                    Layout.fillWidth: true
                    text: "Trusted devices skip the 2FA prompt on login for 30 days. The window extends each time the device is used."
                }

                SettingsCard {
                    objectName: "noDevicesCard"
                    Layout.fillWidth: true
                    visible: screen.deviceCount === 0
                    iconName: "computer-symbolic"
                    title: "No trusted devices"
                    dividers: false
                    Text {
                        Layout.fillWidth: true
                        Layout.margins: 8
                        text: "Check \"Trust this device for 30 days\" the next time you enter your authenticator code to add this device here."
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }

                SettingsCard {
                    objectName: "devicesCard"
                    Layout.fillWidth: true
                    visible: screen.deviceCount > 0
                    iconName: "computer-symbolic"
                    title: "Active devices"
                    Repeater {
                        model: screen.trusted ? screen.trusted.devices : null
                        // The tiles ask; the page revokes.
                        onItemAdded: (index, item) => item.revokeAsked.connect(screen.revoke)
                        delegate: SettingsRow {
                            id: tile
                            signal revokeAsked(string deviceId)
                            required property int index
                            required property string deviceId
                            required property string deviceName
                            required property date lastUsedAt
                            required property date expiresAt
                            required property string ipAddressHint
                            required property bool isCurrent
                            objectName: "deviceTile" + index
                            tappable: false
                            chevron: false
                            iconName: "phone-symbolic"
                            title: SecurityForms.deviceTitle(deviceName)
                            description: SecurityForms.deviceSubtitle(
                                lastUsedAt, expiresAt, ipAddressHint)
                            Row {
                                spacing: 4
                                Rectangle {
                                    objectName: "thisDeviceBadge"
                                    visible: tile.isCurrent
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: badgeText.implicitWidth + 12
                                    height: badgeText.implicitHeight + 4
                                    radius: 4
                                    color: Theme.colors.primaryContainer
                                    Text {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        text: "This device"
                                        color: Theme.colors.onPrimaryContainer
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 11
                                        font.weight: 600
                                    }
                                }
                                RoundButton {
                                    objectName: "revokeButton"
                                    flat: true
                                    radius: 18
                                    width: 36
                                    height: 36
                                    ToolTip.visible: hovered
                                    ToolTip.text: "Revoke"
                                    onClicked: tile.revokeAsked(tile.deviceId)
                                    contentItem: ThemeIcon {
                                        implicitWidth: 20
                                        implicitHeight: 20
                                        name: "user-trash-symbolic"
                                        color: Theme.colors.error
                                    }
                                }
                            }
                        }
                    }
                }

                DangerZone {
                    objectName: "revokeAllZone"
                    Layout.fillWidth: true
                    visible: screen.deviceCount > 0
                    description: "Sign every trusted device out and require the 2FA code on every device next sign-in."
                    actions: [
                        DangerAction {
                            iconName: "edit-clear-all-symbolic"
                            label: "Revoke all trusted devices"
                            name: "revokeAllButton"
                            onPressed: screen.revokeAll()
                        }
                    ]
                }
            }
        }
    }

    ThemedDialog {
        id: revokeAllDialog
        objectName: "revokeAllDialog"
        property var answer
        title: "Revoke all trusted devices?"
        onClosed: screen.afterRevokeAllQuestion(answer)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        contentItem: Text {
            text: "You will be required to enter your TOTP code on every device on the next sign-in."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        footer: Flow {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            padding: 16
            DangerButton {
                objectName: "confirmRevokeAllButton"
                text: "Revoke all"
                onClicked: {
                    revokeAllDialog.answer = true
                    revokeAllDialog.close()
                }
            }
            ThemedButton {
                objectName: "cancelRevokeAllButton"
                kind: "text"
                text: "Cancel"
                onClicked: {
                    revokeAllDialog.answer = false
                    revokeAllDialog.close()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// Route "/": the home shell. A window narrower than the breakpoint shows the
// narrow-layout shell, a wider one the desktop home screen under its banners
// (the e-mail verification banner first); the test runs on every resize, and
// crossing it discards the shown shell and creates the other, which starts
// its loads again. The pending-invite handler wraps whichever is shown,
// Ctrl+comma opens the user settings, and push-to-talk hears the keys.
Item {
    id: shell
    objectName: "AdaptiveHomeShell"
    focus: true

    property var settingsHost: null
    // No shell is made while the shell has no size yet (a window not shown).
    readonly property bool laidOut: width > 0 && height > 0
    readonly property bool isMobile: Responsive.isMobile(width)
    readonly property bool useTouchCallLayout: Responsive.useTouchCallLayout(width)

    // Opens the user settings over the window at `section` (default "myAccount").
    function openSettings(section: string) {
        if (settingsHost !== null)
            return settingsHost
        const host = settingsRoute.createObject(T.Overlay.overlay, {
            page: settingsPage,
            pageProperties: section ? {section: section} : {}
        }) as SettingsPageRoute
        host.done.connect(() => {
            host.destroy()
            if (shell.settingsHost === host)
                shell.settingsHost = null
        })
        settingsHost = host
        host.open()
        return host
    }

    // Pages opened from the shell go with it (a sign-out replaces the route).
    Component.onDestruction: {
        if (settingsHost !== null)
            settingsHost.close()
    }

    Shortcut {
        sequences: ["Ctrl+,", "Meta+,"]
        autoRepeat: true
        onActivated: shell.openSettings("")
    }

    AmbientBackground { anchors.fill: parent }

    // Push-to-talk hears every key of the window while the home route shows.
    PttKeyboardListener {}

    PendingInviteHandler {
        anchors.fill: parent

        Loader {
            id: shown
            objectName: "homeShellLoader"
            anchors.fill: parent
            active: shell.laidOut
            sourceComponent: shell.isMobile ? mobileShell : desktopShell
        }
    }

    Component {
        id: desktopShell
        ColumnLayout {
            spacing: 0

            EmailVerificationBanner {
                objectName: "emailVerificationBanner"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }

            UpdateBanner {
                objectName: "updateBanner"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }

            KeyBackupBanner {
                objectName: "keyBackupBanner"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }

            ReconnectVoiceBanner {
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }

            HomeScreen {
                Layout.fillWidth: true
                Layout.fillHeight: true
                onOpenSettingsRequested: section => shell.openSettings(section)
            }
        }
    }
    Component {
        id: mobileShell
        MobileHomeShell {
            onOpenSettingsRequested: section => shell.openSettings(section)
        }
    }

    // "Edit Profile" and "Change Profile" in the people views.
    Connections {
        target: PeopleViews
        function onSettingsRequested(section: string) {
            shell.openSettings(section)
        }
    }

    Component { id: settingsRoute; SettingsPageRoute {} }
    Component { id: settingsPage; UserSettingsScreen {} }
}

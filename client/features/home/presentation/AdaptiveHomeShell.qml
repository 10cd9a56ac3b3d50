import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// Route "/": the home shell. Its banners run across the top, the e-mail
// verification banner first, over the home screen; Ctrl+comma opens the user
// settings.
Item {
    id: shell
    objectName: "AdaptiveHomeShell"
    focus: true

    property var settingsHost: null

    // Opens the user settings over the window at `section` (default "myAccount").
    function openSettings(section: string) {
        if (settingsHost !== null)
            return settingsHost
        const host = fullPage.createObject(T.Overlay.overlay, {page: settingsPage})
        if (section)
            host.item.section = section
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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        EmailVerificationBanner {
            objectName: "emailVerificationBanner"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }

        KeyBackupBanner {
            objectName: "keyBackupBanner"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }

        HomeScreen {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    Component { id: fullPage; FullPageHost {} }
    Component { id: settingsPage; UserSettingsScreen {} }
}

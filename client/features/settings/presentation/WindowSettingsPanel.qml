import QtQuick
import Marlune

// The "Window" section: closing to the tray and starting at login (the
// start-up rows work only in an installed build, where the launcher is).
SettingsList {
    id: panel
    objectName: "WindowSettingsPanel"

    SettingsPreferences { id: prefs }
    readonly property bool closeToTray: prefs.window.closeToTray
    readonly property var autostart: prefs.autostart

    function apply(answer: Answer) {
        answer.then(() => {}, () => {})
    }

    SettingsCard {
        title: "System Tray"
        iconName: "view-restore-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "closeToTrayRow"
            title: "Close to System Tray"
            description: "When you close the window, Marlune will continue running in the system tray"
            value: panel.closeToTray
            onToggled: wanted => panel.apply(prefs.setCloseToTray(wanted))
        }
    }
    SettingsCard {
        title: "Startup"
        iconName: "system-run-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "launchOnLoginRow"
            title: "Launch on login"
            description: panel.autostart.supported
                         ? "Start Marlune automatically when you sign in to your computer."
                         : "Only available in installed builds."
            value: panel.autostart.enabled
            enabled: panel.autostart.supported
            onToggled: wanted => panel.apply(prefs.setAutostartEnabled(wanted))
        }
        SettingsToggleRow {
            objectName: "startMinimizedRow"
            title: "Start minimized"
            description: "Open directly to the system tray instead of showing the window."
            value: panel.autostart.startMinimized
            enabled: panel.autostart.supported && panel.autostart.enabled
            onToggled: wanted => panel.apply(prefs.setAutostartStartMinimized(wanted))
        }
    }
    InfoBanner {
        objectName: "trayHelpBanner"
        visible: panel.closeToTray
        text: "Right-click the tray icon to open the menu, or left-click to restore the window. Use \"Quit Marlune\" from the tray menu to fully exit."
    }
}

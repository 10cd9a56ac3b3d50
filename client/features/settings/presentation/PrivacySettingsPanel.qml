import QtQuick
import Marlune

// The "Privacy" section: four switches kept on this device only.
SettingsList {
    id: panel
    objectName: "PrivacySettingsPanel"

    SettingsPreferences { id: prefs }
    readonly property var settings: prefs.privacy

    function apply(answer: Answer) {
        answer.then(() => {}, () => {})
    }

    SettingsCard {
        title: "Online Status"
        iconName: "user-available-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "showOnlineStatusRow"
            title: "Show online status"
            description: "Let others see when you're online"
            value: panel.settings.showOnlineStatus
            onToggled: wanted => panel.apply(prefs.setShowOnlineStatus(wanted))
        }
        SettingsToggleRow {
            objectName: "showActivityRow"
            title: "Show activity"
            description: "Display what channel you're in"
            value: panel.settings.showActivity
            onToggled: wanted => panel.apply(prefs.setShowActivity(wanted))
        }
    }
    SettingsCard {
        title: "Friend Requests"
        iconName: "contact-new-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "allowFriendRequestsRow"
            title: "Allow friend requests"
            description: "Let others send you friend requests"
            value: panel.settings.allowFriendRequests
            onToggled: wanted => panel.apply(prefs.setAllowFriendRequests(wanted))
        }
    }
    SettingsCard {
        title: "Messages"
        iconName: "mail-read-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "readReceiptsRow"
            title: "Read receipts"
            description: "Let others know when you've read their messages"
            value: panel.settings.readReceipts
            onToggled: wanted => panel.apply(prefs.setReadReceipts(wanted))
        }
    }
    InfoBanner {
        objectName: "privacyBanner"
        text: "Privacy settings are stored on this device only."
    }
}

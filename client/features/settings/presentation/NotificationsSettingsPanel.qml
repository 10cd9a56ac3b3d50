import QtQuick
import Marlune

// The "Notifications" section: the master switch, Do Not Disturb, the two
// sound switches and the seven kinds. Every row under the master switch
// shows its own value and the master's, and is enabled only while the master
// is on; its stored value stays as it was. A switch takes effect once stored.
SettingsList {
    id: panel
    objectName: "NotificationsSettingsPanel"

    SettingsPreferences { id: prefs }
    readonly property var settings: prefs.notifications
    readonly property bool master: settings.enableNotifications

    // A failed write keeps the switch as it was; nothing more is shown.
    function apply(answer: Answer) {
        answer.then(() => {}, () => {})
    }

    // The do-not-disturb sign (a bar across a disc), struck through while off.
    Component {
        id: dndSign
        Item {
            objectName: "dndSign"
            // Its own reading: the card's loader makes it outside this file.
            SettingsPreferences { id: signPrefs }
            readonly property bool struck: !signPrefs.notifications.dndMode
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.colors.primary
                Rectangle {
                    anchors.centerIn: parent
                    width: parent.width * 0.6
                    height: 3
                    radius: 1.5
                    color: Theme.colors.onPrimary
                }
            }
            Rectangle {
                visible: parent.struck
                anchors.centerIn: parent
                width: parent.width * 1.3
                height: 2
                rotation: -45
                color: Theme.colors.onSurface
            }
        }
    }

    component DependentRow: SettingsToggleRow {
        property bool own: false
        property bool master: true
        value: own && master
        enabled: master
    }

    SettingsCard {
        title: "General"
        iconName: "preferences-system-notifications-symbolic"
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "enableNotificationsRow"
            title: "Enable Notifications"
            description: "Master toggle for all notifications"
            value: panel.master
            onToggled: wanted => panel.apply(prefs.setEnableNotifications(wanted))
        }
    }
    SettingsCard {
        title: "Do Not Disturb"
        iconComponent: dndSign
        childrenBottomPadding: 16
        SettingsToggleRow {
            objectName: "dndRow"
            title: "Do Not Disturb"
            switchColor: Theme.colors.error
            descriptionColor: panel.settings.dndMode ? Theme.colors.error
                                                     : Theme.colors.onSurfaceVariant
            description: panel.settings.dndMode ? "All notifications are temporarily suppressed"
                                                : "Suppress all notifications temporarily"
            value: panel.settings.dndMode
            enabled: panel.master
            onToggled: wanted => panel.apply(prefs.setDndMode(wanted))
        }
    }
    SettingsCard {
        title: "Sounds"
        iconName: "audio-volume-high-symbolic"
        childrenBottomPadding: 16
        DependentRow {
            master: panel.master
            objectName: "messageSoundsRow"
            title: "Message Sounds"
            description: "Play sound when receiving messages"
            own: panel.settings.messageSounds
            onToggled: wanted => panel.apply(prefs.setMessageSounds(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "voiceJoinSoundsRow"
            title: "Voice Join/Leave Sounds"
            description: "Play sound when users join or leave voice"
            own: panel.settings.voiceJoinSounds
            onToggled: wanted => panel.apply(prefs.setVoiceJoinSounds(wanted))
        }
    }
    SettingsCard {
        title: "Notification Types"
        iconName: "view-list-symbolic"
        childrenBottomPadding: 16
        DependentRow {
            master: panel.master
            objectName: "friendRequestsRow"
            title: "Friend Requests"
            description: "Notify when you receive a friend request"
            own: panel.settings.friendRequestNotifications
            onToggled: wanted => panel.apply(prefs.setFriendRequestNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "mentionsRow"
            title: "Mentions"
            description: "Notify when someone mentions you"
            own: panel.settings.mentionNotifications
            onToggled: wanted => panel.apply(prefs.setMentionNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "directMessagesRow"
            title: "Direct Messages"
            description: "Notify for new direct messages"
            own: panel.settings.dmNotifications
            onToggled: wanted => panel.apply(prefs.setDmNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "friendsOnlineRow"
            title: "Friends Online"
            description: "Notify when a friend comes online"
            own: panel.settings.friendOnlineNotifications
            onToggled: wanted => panel.apply(prefs.setFriendOnlineNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "friendAcceptedRow"
            title: "Friend Accepted"
            description: "Notify when someone accepts your friend request"
            own: panel.settings.friendAcceptedNotifications
            onToggled: wanted => panel.apply(prefs.setFriendAcceptedNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "incomingCallsRow"
            title: "Incoming Calls"
            description: "Notify for incoming voice and video calls"
            own: panel.settings.callNotifications
            onToggled: wanted => panel.apply(prefs.setCallNotifications(wanted))
        }
        DependentRow {
            master: panel.master
            objectName: "appUpdatesRow"
            title: "App Updates"
            description: "Notify when a new app version is available"
            own: panel.settings.updateNotifications
            onToggled: wanted => panel.apply(prefs.setUpdateNotifications(wanted))
        }
    }
    InfoBanner {
        objectName: "notificationsOffBanner"
        visible: !panel.master
        variant: "error"
        text: "All notifications are currently disabled. Enable notifications to receive alerts."
    }
    InfoBanner {
        objectName: "dndActiveBanner"
        visible: panel.master && panel.settings.dndMode
        variant: "error"
        text: "Do Not Disturb is active. All notifications are temporarily suppressed."
    }
}

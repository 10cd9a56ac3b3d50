pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The settings page of one server, opened on a `SettingsPageRoute` with
// `serverId` and `serverName` (the header keeps the name it was given). It
// loads the server's settings once shown; while they load the page is one
// progress ring. A sidebar offers the tabs the user's permissions allow
// ("SERVER": Overview, Roles, Emojis; "MANAGEMENT": Members, Bans, Mutes,
// Audit Log); a tab that loses its permission falls back to the first
// visible one after the frame. Each tab is made anew when chosen and
// cross-fades in. The state counts as this page's only while it holds this
// server: otherwise (a failed load after another server's) the page shows the
// error card with Retry and no tab. Escape (while nothing is above the page)
// or the close button ends it with `finished()`.
Rectangle {
    id: screen
    objectName: "ServerSettingsScreen"
    color: Theme.colors.surfaceContainerLowest
    focus: true

    property string serverId
    property string serverName
    property string selectedTab: "overview"
    signal finished()

    ServerSettingsRef { id: settingsRef }
    readonly property ServerSettingsNotifier settings: settingsRef.notifier
    MyServerPermissionsRef { id: permsRef; serverId: screen.serverId }
    readonly property MyServerPermissionsNotifier permsNotifier: permsRef.notifier
    readonly property serverPermissions perms: permsNotifier !== null
                                               ? permsNotifier.state : ServerSettingsForms.noPermissions()
    ServersRef { id: serversRef }
    readonly property ServersNotifier servers: serversRef.notifier
    AuthStateRef { id: authRef }
    readonly property var user: authRef.notifier !== null ? authRef.notifier.state.user : ({})
    readonly property string selfId: user.id !== undefined ? user.id : ""

    ServerSettingsModel {
        id: pageModel
        notifier: screen.settings
        serverId: screen.serverId
        selfId: screen.selfId
    }
    readonly property ServerSettingsModel model: pageModel
    readonly property bool loading: pageModel.loading
    readonly property bool ready: !pageModel.loading && pageModel.ownsState

    Keys.onEscapePressed: event => {
        event.accepted = true
        screen.close()
    }
    function close() {
        screen.finished()
    }
    function select(tab: string) {
        selectedTab = tab
        screen.forceActiveFocus()
    }
    function reload() {
        if (screen.settings !== null)
            screen.settings.load(screen.serverId)
    }

    // The fallback: a tab whose permission went switches after the frame.
    function checkSelectedTab() {
        if (ServerSettingsForms.tabVisible(selectedTab, perms))
            return
        if (ServerSettingsForms.firstVisibleTab(perms) !== selectedTab)
            fallback.restart()
    }
    Timer {
        id: fallback
        interval: 0
        onTriggered: {
            if (screen.visible && !ServerSettingsForms.tabVisible(screen.selectedTab, screen.perms))
                screen.selectedTab = ServerSettingsForms.firstVisibleTab(screen.perms)
        }
    }
    onPermsChanged: checkSelectedTab()
    onSelectedTabChanged: {
        checkSelectedTab()
        showTab()
    }
    onReadyChanged: showTab()

    function componentFor(tab: string): Component {
        switch (tab) {
        case "roles": return rolesTab
        case "emojis": return emojisTab
        case "members": return membersTab
        case "bans": return bansTab
        case "mutes": return mutesTab
        case "auditLog": return auditTab
        default: return overviewTab
        }
    }
    // Replaces the content with a new view of the selected tab.
    function showTab() {
        if (!ready) {
            content.clear(StackView.Immediate)
            return
        }
        const shown = content.currentItem
        if (shown !== null && shown.objectName === "tab_" + selectedTab)
            return
        content.replace(null, componentFor(selectedTab), {}, shown === null ? StackView.Immediate
                                                                             : StackView.Transition)
    }

    // The load starts once the page is made.
    Component.onCompleted: firstLoad.start()
    Timer {
        id: firstLoad
        interval: 0
        onTriggered: screen.reload()
    }

    // One sidebar entry.
    component TabButton: ItemDelegate {
        id: entry
        property string tab
        property string iconName
        readonly property bool selected: screen.selectedTab === tab
        objectName: "tabButton_" + tab
        visible: ServerSettingsForms.tabVisible(tab, screen.perms)
        onClicked: screen.select(tab)
        Layout.fillWidth: true
        implicitHeight: 40
        leftPadding: 14
        background: Rectangle {
            color: entry.selected ? Theme.alpha(Theme.colors.primary, 8)
                   : entry.hovered ? Theme.alpha(Theme.colors.primary, 4) : "transparent"
            radius: 8
            Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
            Rectangle {
                width: 2
                height: parent.height
                color: Theme.colors.primary
                opacity: entry.selected ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
            }
        }
        contentItem: RowLayout {
            spacing: 10
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: entry.iconName
                color: entry.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "tabLabel"
                Layout.fillWidth: true
                text: ServerSettingsForms.tabLabel(entry.tab)
                color: entry.selected ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: entry.selected ? 600 : 400
                elide: Text.ElideRight
            }
        }
    }
    component GroupLabel: Text {
        Layout.leftMargin: 14
        Layout.bottomMargin: 4
        color: Theme.alpha(Theme.colors.onSurfaceVariant, 60)
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.2
    }

    CircularProgress {
        objectName: "serverSettingsProgress"
        anchors.centerIn: parent
        width: 36
        height: 36
        visible: screen.loading
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: !screen.loading

        Rectangle {
            id: sidebar
            objectName: "serverSettingsSidebar"
            visible: screen.ready
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.surfaceGradientTop }
                GradientStop { position: 1; color: Theme.surfaceGradientBottom }
            }
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                anchors.topMargin: 24
                spacing: 2
                GroupLabel { objectName: "serverGroupLabel"; text: "SERVER" }
                TabButton { tab: "overview"; iconName: "view-grid-symbolic" }
                TabButton { tab: "roles"; iconName: "security-high-symbolic" }
                TabButton { tab: "emojis"; iconName: "face-smile-symbolic" }
                GroupLabel {
                    objectName: "managementGroupLabel"
                    visible: ServerSettingsForms.anyManagementTab(screen.perms)
                    Layout.topMargin: 12
                    text: "MANAGEMENT"
                }
                TabButton { tab: "members"; iconName: "system-users-symbolic" }
                TabButton { tab: "bans"; iconName: "action-unavailable-symbolic" }
                TabButton { tab: "mutes"; iconName: "audio-volume-muted-symbolic" }
                TabButton { tab: "auditLog"; iconName: "document-open-recent-symbolic" }
            }
        }
        Rectangle {
            visible: screen.ready
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.alpha(Theme.colors.outline, 20)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.leftMargin: 24
                spacing: 8
                Text {
                    objectName: "serverSettingsTitle"
                    Layout.fillWidth: true
                    text: screen.serverName
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.text.headlineSmall.font.pixelSize
                    font.weight: 600
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                RoundButton {
                    id: closeButton
                    objectName: "serverSettingsClose"
                    flat: true
                    implicitWidth: 40
                    implicitHeight: 40
                    ToolTip.visible: hovered
                    ToolTip.text: "Close (ESC)"
                    onClicked: screen.close()
                    contentItem: ThemeIcon {
                        name: "window-close-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
            StackView {
                id: content
                objectName: "serverSettingsContent"
                visible: screen.ready
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                replaceEnter: Transition {
                    NumberAnimation {
                        property: "opacity"; from: 0; to: 1
                        duration: Theme.reduceMotion ? 0 : 200
                    }
                }
                replaceExit: Transition {
                    NumberAnimation {
                        property: "opacity"; from: 1; to: 0
                        duration: Theme.reduceMotion ? 0 : 200
                    }
                }
            }
            BuiltErrorCard {
                objectName: "serverSettingsError"
                visible: !screen.loading && !screen.ready
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
                Layout.topMargin: 48
                Layout.preferredWidth: Math.min(480, screen.width - 48)
                cardTitle: "Could not load server settings"
                error: pageModel.error
                operation: "load_server_settings"
                retryEnabled: true
                onRetry: screen.reload()
            }
            Item {
                visible: !screen.loading && !screen.ready
                Layout.fillHeight: true
            }
        }
    }

    Component {
        id: overviewTab
        ServerOverviewTab {
            objectName: "tab_overview"
            serverId: screen.serverId
            model: pageModel
            settings: screen.settings
            servers: screen.servers
            perms: screen.perms
            onPageDone: screen.close()
        }
    }
    Component {
        id: rolesTab
        ServerRolesTab {
            objectName: "tab_roles"
            serverId: screen.serverId
            model: pageModel
            settings: screen.settings
        }
    }
    Component {
        id: emojisTab
        SettingsTabWithHeader {
            objectName: "tab_emojis"
            title: "Emojis"
            headerActionLabel: "Upload Emoji"
            headerActionEnabled: true
            onHeaderAction: emojiUpload.start()
            EmojiUploadFlow {
                id: emojiUpload
                serverId: screen.serverId
            }
            EmojiManagementBody {
                anchors.fill: parent
                serverId: screen.serverId
            }
        }
    }
    Component {
        id: membersTab
        ServerMembersTab {
            objectName: "tab_members"
            serverId: screen.serverId
            model: pageModel
            settings: screen.settings
            perms: screen.perms
        }
    }
    Component {
        id: bansTab
        ServerSanctionsTab {
            objectName: "tab_bans"
            kind: "bans"
            serverId: screen.serverId
            model: pageModel
            settings: screen.settings
        }
    }
    Component {
        id: mutesTab
        ServerSanctionsTab {
            objectName: "tab_mutes"
            kind: "mutes"
            serverId: screen.serverId
            model: pageModel
            settings: screen.settings
        }
    }
    Component {
        id: auditTab
        SettingsTabWithHeader {
            objectName: "tab_auditLog"
            title: "Audit Log"
            AuditLogBody {
                anchors.fill: parent
                serverId: screen.serverId
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The user settings page. Wide (700 pixels and more, tested on every
// resize): a 240-pixel sidebar (the user pill, the search box, the sections
// that match the query under their category headers, "Log Out" and the
// version footer) and the selected section's panel under its title.
// Narrow: the sections except "Window" as a list, each opening its panel on
// a page of its own. `section` is a `SettingsScreenForms.sectionKeys` key
// ("myAccount" by default); Escape (while nothing is open above the page) or
// the close button ends it with `finished()`.
Rectangle {
    id: screen
    objectName: "UserSettingsScreen"
    color: Theme.colors.surfaceContainerLowest
    focus: true

    property string section: "myAccount"
    property string query: ""
    // The operating system's version text of the footer (injectable).
    property string osVersion: SettingsScreenForms.osVersion
    readonly property bool narrow: Responsive.isMobile(width)
    readonly property string sectionLabel: SettingsScreenForms.label(section)
    readonly property var signOutDialog: signOutDialogItem
    signal finished()

    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    readonly property var user: auth !== null ? auth.state.user : ({})
    readonly property string username: user.username !== undefined && user.username !== ""
                                       ? user.username : "—"
    SectionAnchorsRef { id: anchorsRef }
    readonly property SectionAnchorsNotifier anchorsState: anchorsRef.notifier

    // Key-down of Escape reaches the page only while the focus is in it: a
    // dialog opened above takes the focus and the key.
    Keys.onEscapePressed: event => {
        event.accepted = true
        screen.finished()
    }

    function select(key: string) {
        section = key
        screen.forceActiveFocus()
    }

    // The sign-out question; "Sign Out" closes the dialog and the page, then
    // signs out without waiting.
    function handleLogout() {
        signOutDialogItem.open()
    }
    function confirmSignOut() {
        signOutDialogItem.close()
        screen.finished()
        if (screen.auth !== null)
            screen.auth.logout()
    }

    // Scrolls the enclosing list so that the anchor's view meets the top of
    // the viewport (250 ms, ease-out cubic); a missing view only logs.
    function scrollToAnchor(anchorKey: string, label: string) {
        const target = SettingsScreenForms.anchorTarget(content, anchorKey, label)
        if (target === null)
            return false
        let scroller = target.parent
        while (scroller !== null && !(scroller instanceof Flickable))
            scroller = scroller.parent
        if (scroller === null)
            return false
        const flick = scroller as Flickable
        const top = target.mapToItem(flick.contentItem, 0, 0).y
        const most = Math.max(0, flick.contentHeight - flick.height)
        anchorScroll.target = flick
        anchorScroll.to = Math.max(0, Math.min(most, top))
        anchorScroll.restart()
        return true
    }
    NumberAnimation {
        id: anchorScroll
        property: "contentY"
        duration: Theme.reduceMotion ? 0 : 250
        easing.type: Easing.OutCubic
    }

    function panelFor(key: string): Component {
        switch (key) {
        case "security": return securityPanel
        case "privacy": return privacyPanel
        case "appearance": return appearancePanel
        case "notifications": return notificationsPanel
        case "window": return windowPanel
        case "voiceAndVideo": return voicePanel
        default: return profilePanel
        }
    }

    // One sidebar entry: the section's icon and label, tinted while selected.
    component SectionItem: ItemDelegate {
        id: entry
        property string key
        property string currentSection
        property string query
        readonly property bool selected: currentSection === key
        objectName: key + "SectionItem"
        visible: SettingsScreenForms.matches(key, query)
        Layout.fillWidth: true
        implicitHeight: 40
        leftPadding: 10
        background: Rectangle {
            radius: 10
            color: entry.selected ? Theme.alpha(Theme.colors.primaryContainer, 50)
                : entry.hovered ? Theme.alpha(Theme.colors.onSurface, 5) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: SettingsScreenForms.iconName(entry.key)
                color: entry.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            Text {
                Layout.fillWidth: true
                text: SettingsScreenForms.label(entry.key)
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: entry.selected ? 600 : 400
                elide: Text.ElideRight
            }
        }
    }
    // One anchor of the selected section: a short bar and its label.
    component AnchorEntry: ItemDelegate {
        id: anchorEntry
        property string entryKey
        property string entryLabel
        objectName: "anchorItem_" + entryKey
        Layout.fillWidth: true
        implicitHeight: 32
        leftPadding: 34
        background: Rectangle {
            radius: 8
            color: anchorEntry.hovered ? Theme.alpha(Theme.colors.onSurface, 5) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 2
                Layout.preferredHeight: 14
                radius: 1
                color: Theme.colors.outline
            }
            Text {
                Layout.fillWidth: true
                text: anchorEntry.entryLabel
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
    }
    // The anchors of the selected section, right below its entry.
    component AnchorItems: ColumnLayout {
        id: anchorList
        property string key
        property string currentSection
        property SectionAnchorsNotifier published: null
        signal chosen(string anchorKey, string label)
        Layout.fillWidth: true
        spacing: 0
        visible: currentSection === key && published !== null
                 && published.state.section === key && published.state.isNotEmpty
        Repeater {
            model: anchorList.visible ? anchorList.published.anchors : null
            onItemAdded: (index, entry) => {
                const anchorEntry = entry as AnchorEntry
                anchorEntry.clicked.connect(() => anchorList.chosen(anchorEntry.entryKey,
                                                                    anchorEntry.entryLabel))
            }
            delegate: AnchorEntry {
                required property string label
                required property string anchorKey
                entryKey: anchorKey
                entryLabel: label
            }
        }
    }
    component CategoryHeader: Text {
        Layout.leftMargin: 10
        Layout.topMargin: 8
        Layout.bottomMargin: 4
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: 600
        font.letterSpacing: 0.6
    }

    // ---- wide layout ----
    Item {
        id: wide
        anchors.fill: parent
        visible: !screen.narrow

        Rectangle {
            id: sidebar
            objectName: "settingsSidebar"
            width: 240
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            color: Theme.alpha(Theme.colors.surfaceContainer, 92)

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.colors.outlineVariant
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                anchors.topMargin: 16
                spacing: 8

                // The user pill: selects "My Account".
                ItemDelegate {
                    id: pill
                    objectName: "userPill"
                    Layout.fillWidth: true
                    implicitHeight: 56
                    padding: 8
                    onClicked: screen.select("myAccount")
                    background: Rectangle {
                        radius: 14
                        color: pill.hovered ? Theme.alpha(Theme.colors.onSurface, 6)
                                            : Theme.alpha(Theme.colors.onSurface, 3)
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        UserAvatar {
                            size: 36
                            avatarUrl: screen.user.avatarUrl ?? ""
                            name: screen.user.username ?? ""
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                objectName: "userPillName"
                                Layout.fillWidth: true
                                text: screen.username
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                font.weight: 600
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                text: "Edit profile"
                                color: Theme.colors.onSurfaceVariant
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        ThemeIcon {
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            name: "document-edit-symbolic"
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }

                // The search box: every change stores the trimmed text as the query.
                TextField {
                    id: search
                    objectName: "settingsSearchField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    leftPadding: 32
                    topPadding: 4
                    bottomPadding: 4
                    placeholderText: "Search"
                    placeholderTextColor: Theme.colors.onSurfaceVariant
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    onTextChanged: screen.query = text.trim()
                    Keys.onEscapePressed: event => {
                        event.accepted = true
                        screen.finished()
                    }
                    background: Rectangle {
                        radius: 10
                        color: Theme.colors.surfaceContainerHighest
                        ThemeIcon {
                            x: 9
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            name: "system-search-symbolic"
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }

                Flickable {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: width
                    contentHeight: sectionList.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    ColumnLayout {
                        id: sectionList
                        width: parent.width
                        spacing: 2

                        CategoryHeader {
                            objectName: "userSettingsHeader"
                            text: "USER SETTINGS"
                            visible: SettingsScreenForms.anyMatches(
                                         ["myAccount", "security", "privacy"], screen.query)
                        }
                        SectionItem { key: "myAccount"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "myAccount"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        SectionItem { key: "security"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "security"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        SectionItem { key: "privacy"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "privacy"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        CategoryHeader {
                            objectName: "appSettingsHeader"
                            text: "APP SETTINGS"
                            visible: SettingsScreenForms.anyMatches(
                                         ["appearance", "notifications", "window", "voiceAndVideo"],
                                         screen.query)
                        }
                        SectionItem { key: "appearance"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "appearance"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        SectionItem { key: "notifications"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "notifications"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        SectionItem { key: "window"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "window"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        SectionItem { key: "voiceAndVideo"; currentSection: screen.section; query: screen.query
                                      onClicked: screen.select(key) }
                        AnchorItems { key: "voiceAndVideo"; currentSection: screen.section
                                      published: screen.anchorsState
                                      onChosen: (anchorKey, label) => screen.scrollToAnchor(anchorKey, label) }
                        Text {
                            objectName: "noSettingsResults"
                            Layout.leftMargin: 10
                            Layout.topMargin: 8
                            visible: !SettingsScreenForms.anyMatches(SettingsScreenForms.sectionKeys,
                                                                     screen.query)
                            text: "No results"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.colors.outlineVariant
                }
                ItemDelegate {
                    id: logOut
                    objectName: "logOutItem"
                    Layout.fillWidth: true
                    implicitHeight: 40
                    leftPadding: 10
                    onClicked: screen.handleLogout()
                    background: Rectangle {
                        radius: 10
                        color: logOut.hovered ? Theme.alpha(Theme.colors.error, 8) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        ThemeIcon {
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            name: "system-log-out-symbolic"
                            color: Theme.colors.error
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Log Out"
                            color: Theme.colors.error
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 500
                        }
                    }
                }
                VersionFooter {
                    objectName: "versionFooter"
                    Layout.fillWidth: true
                    osVersion: screen.osVersion
                }
            }
        }

        Item {
            id: content
            anchors.left: sidebar.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom

            RowLayout {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 24
                anchors.rightMargin: 12
                height: 64
                Text {
                    objectName: "settingsSectionTitle"
                    Layout.fillWidth: true
                    text: screen.sectionLabel
                    color: Theme.colors.onSurface
                    font: Theme.text.headlineSmall.font
                    elide: Text.ElideRight
                }
                RoundButton {
                    objectName: "closeSettingsButton"
                    flat: true
                    radius: 20
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    ToolTip.visible: hovered
                    ToolTip.text: "Close (ESC)"
                    onClicked: screen.finished()
                    contentItem: ThemeIcon {
                        implicitWidth: 20
                        implicitHeight: 20
                        name: "window-close-symbolic"
                        color: Theme.colors.onSurface
                    }
                }
            }

            // The selected section's panel, made anew (and faded in over
            // 150 ms) whenever the section changes.
            Loader {
                id: panelLoader
                objectName: "settingsPanelLoader"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                active: !screen.narrow
                sourceComponent: screen.panelFor(screen.section)
                onLoaded: {
                    item.opacity = 0
                    fadeIn.target = item
                    fadeIn.restart()
                }
            }
            NumberAnimation {
                id: fadeIn
                property: "opacity"
                from: 0
                to: 1
                duration: Theme.reduceMotion ? 0 : 150
            }
        }
    }

    // A row of the narrow list: the section's icon, label and a chevron.
    // The list is `SettingsScreenForms.narrowSectionKeys` ("Window" left out).
    component NarrowRow: ItemDelegate {
        id: narrowEntry
        property string key
        objectName: "narrow_" + key
        width: parent ? parent.width : 0
        implicitHeight: 56
        leftPadding: 20
        rightPadding: 16
        contentItem: RowLayout {
            spacing: 16
            ThemeIcon {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                name: SettingsScreenForms.iconName(narrowEntry.key)
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                Layout.fillWidth: true
                text: SettingsScreenForms.label(narrowEntry.key)
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: "go-next-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: Theme.colors.outlineVariant
            opacity: 0.6
        }
    }

    // ---- narrow layout ----
    StackView {
        id: narrowPages
        objectName: "narrowSettingsPages"
        anchors.fill: parent
        visible: screen.narrow
        Keys.onEscapePressed: event => {
            event.accepted = true
            screen.finished()
        }
    }
    // The narrow pages are this screen's own items, handed to the stack and
    // given back when popped; the section page unloads its panel then.
    Component.onCompleted: {
        forceActiveFocus()
        narrowPages.push(narrowList, {}, StackView.Immediate)
    }
    function openNarrowSection(key: string) {
        section = key
        narrowPage.key = key
        narrowPages.push(narrowPage)
    }
    function closeNarrowSection() {
        narrowPages.pop()
    }

    component AppBar: RowLayout {
        id: bar
        property string title
        property bool canGoBack: false
        default property alias actions: actionSlot.data
        signal back()
        signal close()
        height: 56
        spacing: 4
        RoundButton {
            objectName: bar.canGoBack ? "narrowBackButton" : "narrowCloseButton"
            flat: true
            Layout.leftMargin: 4
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            onClicked: bar.canGoBack ? bar.back() : bar.close()
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: bar.canGoBack ? "go-previous-symbolic" : "window-close-symbolic"
                color: Theme.colors.onSurface
            }
        }
        Text {
            Layout.fillWidth: true
            text: bar.title
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
            elide: Text.ElideRight
        }
        Row {
            id: actionSlot
            Layout.rightMargin: 8
        }
    }

    Item {
        id: narrowList
        visible: false
        AppBar {
            id: listBar
            anchors.left: parent.left
            anchors.right: parent.right
            title: "Settings"
            onClose: screen.finished()
        }
        Flickable {
            objectName: "narrowSectionList"
            anchors.top: listBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: narrowColumn.implicitHeight
            Column {
                id: narrowColumn
                width: parent.width
                NarrowRow { key: "myAccount"; onClicked: screen.openNarrowSection(key) }
                NarrowRow { key: "security"; onClicked: screen.openNarrowSection(key) }
                NarrowRow { key: "privacy"; onClicked: screen.openNarrowSection(key) }
                NarrowRow { key: "appearance"; onClicked: screen.openNarrowSection(key) }
                NarrowRow { key: "notifications"; onClicked: screen.openNarrowSection(key) }
                NarrowRow { key: "voiceAndVideo"; onClicked: screen.openNarrowSection(key) }
                ItemDelegate {
                    id: narrowLogOut
                    objectName: "narrowLogOutItem"
                    width: parent.width
                    implicitHeight: 56
                    leftPadding: 20
                    onClicked: screen.handleLogout()
                    contentItem: RowLayout {
                        spacing: 16
                        ThemeIcon {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            name: "system-log-out-symbolic"
                            color: Theme.colors.error
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Log out"
                            color: Theme.colors.error
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                        }
                    }
                }
            }
        }
    }

    // One section's panel on a page of its own.
    Item {
        id: narrowPage
        property string key
        objectName: "narrowPanelPage"
        visible: false
        StackView.onRemoved: key = ""
        AppBar {
            id: pageBar
            anchors.left: parent.left
            anchors.right: parent.right
            title: SettingsScreenForms.label(narrowPage.key)
            canGoBack: true
            onBack: screen.closeNarrowSection()
            ProfileSaveAction {
                panel: narrowPage.key === "myAccount" ? pageLoader.item as ProfileSettingsPanel : null
            }
        }
        Loader {
            id: pageLoader
            anchors.top: pageBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            active: narrowPage.key !== ""
            sourceComponent: screen.panelFor(narrowPage.key)
        }
        Connections {
            target: pageLoader.item
            ignoreUnknownSignals: true
            function onAccountDeleted() { screen.finished() }
        }
    }

    ThemedDialog {
        id: signOutDialogItem
        objectName: "signOutDialog"
        parent: EncryptionViews.hostFor(screen)
        title: "Sign Out"
        width: Math.min(400, (parent ? parent.width : 400) - 48)
        contentItem: Text {
            text: "Are you sure you want to sign out?"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "cancelSignOutButton"
                kind: "text"
                text: "Cancel"
                onClicked: signOutDialogItem.close()
            }
            DangerButton {
                objectName: "confirmSignOutButton"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                text: "Sign Out"
                onClicked: screen.confirmSignOut()
            }
        }
        onClosed: screen.forceActiveFocus()
    }

    Connections {
        target: panelLoader.item
        ignoreUnknownSignals: true
        function onAccountDeleted() { screen.finished() }
    }
    Component { id: profilePanel; ProfileSettingsPanel {} }
    Component { id: securityPanel; SecuritySettingsPanel {} }
    Component { id: privacyPanel; PrivacySettingsPanel {} }
    Component { id: appearancePanel; ThemeSettingsPanel {} }
    Component { id: notificationsPanel; NotificationsSettingsPanel {} }
    Component { id: windowPanel; WindowSettingsPanel {} }
    Component { id: voicePanel; VoiceVideoSettingsPanel {} }
}

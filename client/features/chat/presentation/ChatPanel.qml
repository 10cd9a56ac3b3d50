import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One channel's conversation: the header (when `showHeader`), the message
// area with its banners, the typing bar and the composer area, under a drop
// target for files, and the thread panel at the right while a thread is open.
// Setting another `channelId` switches channels in place. The header's
// members, threads and search entries open the members sheet, the threads
// popover and the search page; its call entry is asked of the host.
FocusScope {
    id: panel
    objectName: "ChatPanel"

    property string channelId
    property bool showHeader: true

    signal membersRequested()
    signal threadsRequested(Item anchor)
    signal searchRequested()
    signal callRequested()

    readonly property ChatPanelModel model: panelModel
    readonly property ChatNotifier chat: panelModel.chat
    readonly property var st: chat !== null ? chat.state : null
    readonly property int messageCount: st ? st.count : 0
    readonly property int area: st ? panelModel.messagesArea(st.isLoading, st.hasError,
                                                                 st.errorOperation, st.count) : 0
    readonly property bool actionErrorShown: st !== null
                                             && panelModel.actionErrorDue(st.hasError, st.errorOperation)
    readonly property bool cachedShown: st !== null && panelModel.cachedBannerDue(
                                            st.count, st.isStale, connectivity.offline)
    readonly property bool editing: st !== null && st.isEditing

    ChatPanelModel {
        id: panelModel
        channelId: panel.channelId
        onComposerTextSet: text => composer.setText(text)
        onComposerCleared: composer.setText("")
        onComposerFocusRequested: composer.focusInput()
        onSent: newestTimer.restart()
    }
    OfflineStatus { id: connectivity }

    // The header's call button: starts the direct call and joins its voice.
    CallJoinRef { id: callJoinRef }
    Connections {
        target: callJoinRef.road
        function onDmCallStarted(channelId: string, text: string) {
            if (channelId === panel.channelId)
                SnackBars.showInfo(text)
        }
        function onDmCallFailed(channelId: string, text: string) {
            if (channelId === panel.channelId)
                SnackBars.showError(text)
        }
    }
    function startDmVoiceCall() {
        if (callJoinRef.road !== null)
            callJoinRef.road.startDmCall(panel.channelId)
        panel.callRequested()
    }
    LegacyBackupPrompt { id: e2ePrompt }
    // The user's own keys: "Unlock" is offered only while they are not ready.
    CryptoStateRef { id: ownKeysRef }
    readonly property bool ownKeysReady: ownKeysRef.notifier !== null
        && ownKeysRef.notifier.state.isReady && !ownKeysRef.notifier.state.requiresKeyRecovery

    // The edit listener starts once the panel is on screen.
    Timer {
        interval: 0
        running: true
        onTriggered: panelModel.installEditListener()
    }
    Component.onDestruction: panelModel.release()

    // After a send the list moves to its newest end.
    Timer {
        id: newestTimer
        interval: 100
        onTriggered: messageList.view.positionViewAtBeginning()
    }

    DropArea {
        objectName: "chatDropArea"
        anchors.fill: parent
        onEntered: drag => panelModel.setDragging(true)
        onExited: panelModel.setDragging(false)
        onDropped: drop => {
            panelModel.dropped(drop.urls)
            drop.accept()
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: threadPanel.left
        spacing: 0

        // The header.
        Rectangle {
            objectName: "chatHeader"
            visible: panel.showHeader
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            color: Theme.colors.surface

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 4

                ThemeIcon {
                    objectName: "chatHeaderIcon"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    name: panelModel.headerIcon
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "chatHeaderName"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: panelModel.channelName
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: 600
                }
                EncryptionStatusButton {
                    channelId: panel.channelId
                }
                HeaderButton {
                    objectName: "headerCall"
                    visible: panelModel.isDirectMessage
                    iconName: "call"
                    tip: "Start Voice Call"
                    onClicked: panel.startDmVoiceCall()
                }
                HeaderButton {
                    objectName: "headerMembers"
                    visible: !panelModel.isDirectMessage
                    iconName: "people"
                    tip: "Members"
                    onClicked: panel.membersRequested()
                }
                HeaderButton {
                    id: threadsButton
                    objectName: "headerThreads"
                    visible: !panelModel.isDirectMessage
                    iconName: "chat-bubble-outline"
                    tip: "Threads"
                    onClicked: panel.threadsRequested(threadsButton)
                }
                HeaderButton {
                    id: pinButton
                    objectName: "headerPins"
                    iconName: "view-pin-symbolic"
                    tip: "Pinned messages"
                    onClicked: pinsMenu.opened ? pinsMenu.close() : pinsMenu.open()

                    // The card is the popover's own: no popup frame behind
                    // it, kept 8 px inside the window, and focused so Escape
                    // reaches it.
                    Popup {
                        id: pinsMenu
                        objectName: "pinsMenu"
                        x: pinButton.width - width
                        y: pinButton.height + 8
                        padding: 0
                        margins: 8
                        focus: true
                        background: Item {}
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        PinnedMessagesPopover {
                            width: 340
                            channelId: panel.channelId
                            onScrollToMessageRequested: messageId => panel.scrollToMessage(messageId)
                            onCloseRequested: pinsMenu.close()
                        }
                    }
                }
                HeaderButton {
                    objectName: "headerSearch"
                    iconName: "edit-find-symbolic"
                    tip: "Search"
                    onClicked: panel.searchRequested()
                }
            }
        }

        // The message area.
        Item {
            objectName: "messagesArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ChatMessagesSkeleton {
                objectName: "chatSkeleton"
                anchors.fill: parent
                visible: panel.area === 0
            }
            BuiltErrorCard {
                objectName: "loadErrorCard"
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 420)
                visible: panel.area === 1
                cardTitle: "Failed to load messages"
                error: panel.st ? panel.st.error : ""
                operation: "load_messages"
                retryEnabled: true
                onRetry: if (panel.chat !== null) panel.chat.reloadMessages()
            }
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                visible: panel.area >= 2

                Rectangle {
                    objectName: "cachedBanner"
                    visible: panel.area === 3 && panel.cachedShown
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    color: Theme.colors.surfaceContainerHighest
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        spacing: 8
                        ThemeIcon {
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            name: "cloud-off"
                            color: Theme.colors.onSurfaceVariant
                        }
                        Text {
                            objectName: "cachedBannerText"
                            Layout.fillWidth: true
                            text: "Showing cached messages — you appear to be offline"
                            elide: Text.ElideRight
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                        ThemedButton {
                            objectName: "cachedRetry"
                            kind: "text"
                            text: "Retry"
                            onClicked: if (panel.chat !== null) panel.chat.reloadMessages()
                        }
                    }
                }
                Rectangle {
                    objectName: "actionErrorBanner"
                    visible: panel.actionErrorShown
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(44, errorText.implicitHeight + 16)
                    color: Theme.colors.errorContainer
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        spacing: 8
                        ThemeIcon {
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            name: "error-outline"
                            color: Theme.colors.onErrorContainer
                        }
                        Text {
                            id: errorText
                            objectName: "actionErrorText"
                            Layout.fillWidth: true
                            text: panel.st ? panelModel.friendlyError(panel.st.errorOperation,
                                                                          panel.st.error) : ""
                            wrapMode: Text.Wrap
                            color: Theme.colors.onErrorContainer
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                        ThemedButton {
                            objectName: "unlockButton"
                            visible: panel.st !== null
                                     && panelModel.offersUnlock(panel.st.error, panel.ownKeysReady)
                            kind: "text"
                            text: "Unlock"
                            onClicked: e2ePrompt.openE2ePassphraseFlow(panel)
                        }
                        ToolButton {
                            objectName: "actionErrorClose"
                            background: Item {}
                            contentItem: ThemeIcon {
                                implicitWidth: 18
                                implicitHeight: 18
                                name: "close"
                                color: Theme.colors.onErrorContainer
                            }
                            onClicked: if (panel.chat !== null) panel.chat.clearError()
                        }
                    }
                }
                EmptyStateView {
                    objectName: "chatEmptyState"
                    visible: panel.area === 2
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    icon: "face-smile-symbolic"
                    title: panelModel.welcomeTitle
                    message: "This is the beginning of the conversation."
                }
                MessageList {
                    id: messageList
                    objectName: "chatMessageList"
                    visible: panel.area === 3
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    channelId: panel.channelId
                }
            }
        }

        TypingIndicatorBar {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            channelId: panel.channelId
        }

        ChatComposerArea {
            id: composer
            Layout.fillWidth: true
            model: panelModel
            chat: panel.chat
            editing: panel.editing
        }
    }

    // The drag overlay.
    Rectangle {
        objectName: "dragOverlay"
        anchors.fill: column
        visible: panelModel.isDragging
        color: Theme.alpha(Theme.colors.primary, 10)
        Rectangle {
            anchors.centerIn: parent
            width: dropLabel.implicitWidth + 64
            height: 150
            radius: 28
            color: Theme.colors.surface
            border.width: 2
            border.color: Theme.colors.primary
            SoftShadow { anchors.fill: parent; radius: 28; z: -1 }
            Column {
                anchors.centerIn: parent
                spacing: 12
                ThemeIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    name: "document-send-symbolic"
                    color: Theme.colors.primary
                }
                Text {
                    id: dropLabel
                    text: "Drop files here to upload"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: 600
                }
            }
        }
    }
    // The upload overlay, above the drag overlay.
    Rectangle {
        objectName: "uploadOverlay"
        anchors.fill: column
        visible: panelModel.isUploading
        color: Theme.alpha(Theme.colors.surface, 80)
        Column {
            anchors.centerIn: parent
            spacing: 12
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: parent.visible
            }
            Text {
                text: "Uploading files..."
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }

    // The channel's open thread (or the one being created), beside the conversation.
    ThreadPanel {
        id: threadPanel
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: shown ? 380 : 0
        channelId: panel.channelId
    }

    // The header's members, threads and search entries.
    onMembersRequested: {
        const sheet = membersSheet.createObject(EncryptionViews.hostFor(panel),
                                                {channelId: panel.channelId}) as MembersSheet
        sheet.open()
    }
    onThreadsRequested: anchor => threadsOpener.open(anchor, panel.channelId)
    onSearchRequested: {
        const host = searchHost.createObject(EncryptionViews.hostFor(panel),
                                             {destroyOnClose: true, page: searchPage}) as FullPageHost
        const search = host.item as ChatSearchPage
        if (search !== null)
            search.channelId = panel.channelId
        host.open()
    }
    ThreadsPopoverOpener { id: threadsOpener }
    Component { id: membersSheet; MembersSheet {} }
    Component { id: searchHost; FullPageHost {} }
    Component { id: searchPage; ChatSearchPage {} }

    // The jump handed to the pins popover and the bubbles.
    function scrollToMessage(messageId: string) {
        messageList.scrollToMessage(messageId)
    }

    component HeaderButton: ToolButton {
        id: headerButton
        property string iconName
        property string tip
        background: Rectangle {
            radius: 8
            color: headerButton.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
        }
        Layout.preferredWidth: 36
        Layout.preferredHeight: 36
        contentItem: ThemeIcon { name: headerButton.iconName; color: Theme.colors.onSurfaceVariant }
        ToolTip.visible: hovered
        ToolTip.text: tip
        Accessible.name: tip
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's page of one channel ("mobile_chat"): a bar with back,
// the channel's title and its "Members" and "Search" actions over the forum
// host (a forum) or the chat panel without its header. A swipe to the right
// goes back. While another channel (or none) is selected only a spinner is
// shown; clearing the selection closes the page.
Page {
    id: page
    objectName: "mobile_chat"
    property string channelId
    signal backRequested()

    readonly property ChannelsNotifier channels: channelsRef.notifier
    readonly property string selectedId: channels !== null ? channels.state.selectedChannelId : ""
    // The selected channel is this page's and is known.
    readonly property bool current: channels !== null && channelId !== ""
                                    && channels.state.shownChannelId === channelId
    readonly property string channelType: current ? channels.state.selectedChannelType : ""
    readonly property string pageTitle: current
                                    ? ChannelForms.mobileChatTitle(channels.state.selectedChannelName,
                                                                   channelType) : ""
    readonly property var navigator: StackView.view

    ChannelsStateRef { id: channelsRef }

    // A cleared selection closes this page and any page above it.
    onSelectedIdChanged: {
        if (selectedId !== "" || navigator === null || navigator.depth <= 1 || page.StackView.index < 1)
            return
        const below = navigator.get(page.StackView.index - 1, StackView.DontLoad)
        if (below !== null)
            navigator.pop(below, StackView.Immediate)
    }

    function showMembers() {
        const sheet = membersSheet.createObject(EncryptionViews.hostFor(page),
                                                {channelId: page.channelId}) as MembersSheet
        sheet.open()
    }
    function openSearch() {
        if (navigator === null)
            return
        const search = searchPage.createObject(null, {channelId: page.channelId}) as MessageSearchScreen
        search.closeRequested.connect(() => {
            if (page.navigator !== null && page.navigator.currentItem === search)
                page.navigator.pop(StackView.Immediate)
        })
        search.messageChosen.connect(() => search.closeRequested())
        search.StackView.removed.connect(() => search.destroy())
        navigator.push(search, {}, StackView.Immediate)
    }

    background: Rectangle { color: Theme.colors.surface }
    header: ToolBar {
        objectName: "mobileChatBar"
        visible: page.current
        background: Rectangle { color: Theme.colors.surfaceContainer }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "mobileChatBack"
                background: Item {}
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
                onClicked: page.backRequested()
            }
            Text {
                objectName: "mobileChatTitle"
                Layout.fillWidth: true
                text: page.pageTitle
                Accessible.role: Accessible.Heading
                Accessible.name: text
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 600
            }
            ToolButton {
                objectName: "mobileChatMembers"
                visible: ChannelForms.mobileChatShowsMembers(page.channelType)
                background: Item {}
                contentItem: ThemeIcon { name: "people"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Members"
                onClicked: page.showMembers()
            }
            ToolButton {
                objectName: "mobileChatSearch"
                visible: ChannelForms.mobileChatShowsSearch(page.channelType)
                background: Item {}
                contentItem: ThemeIcon { name: "edit-find-symbolic"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Search"
                onClicked: page.openSearch()
            }
        }
    }

    BusyIndicator {
        objectName: "mobileChatProgress"
        anchors.centerIn: parent
        visible: !page.current
        running: visible
    }

    SwipeBackDetector {
        objectName: "mobileChatSwipe"
        anchors.fill: parent
        visible: page.current
        navigator: page.navigator
        Loader {
            anchors.fill: parent
            active: page.current && page.channelType === "forum"
            sourceComponent: Component { ForumHostScreen {} }
            onLoaded: (item as ForumHostScreen).channelId = page.channelId
        }
        Loader {
            anchors.fill: parent
            active: page.current && page.channelType !== "forum"
            sourceComponent: Component { ChatPanel { showHeader: false } }
            onLoaded: (item as ChatPanel).channelId = page.channelId
        }
    }

    Component { id: membersSheet; MembersSheet {} }
    Component { id: searchPage; MessageSearchScreen {} }
}

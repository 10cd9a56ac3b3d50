pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The message list of one channel, newest at the bottom: groups, day
// dividers, older pages loaded near the top, the jump to a message with its
// flash, and notification scroll requests for this channel.
//
// Interface (for the chat panel):
//   MessageList {
//       channelId: channel.id      // the channel shown; a change keeps the highlight
//   }
//   list.scrollToMessage(messageId)   // the jump callback (reply previews, pins popover)
//   list.controller                   // MessageListController: rows, highlightedMessageId, jumps
//   list.view                         // the ListView (for the scrollbar); list.revealing
//   signal profileRequested(userId, name, avatarUrl)
//   signal userMenuRequested(userId, name, avatarUrl, globalPos)
//   signal contextMenuRequested(messageId, globalPos)   // the list opens its menu too
//   signal reactionPickerRequested(messageId)      // React, Add reaction, the reactions' add button;
//                                                  // the list opens its reaction picker too
//   signal moderationRequested(messageId, authorId, authorName, globalPos)
//   signal reportRequested(messageId)
// It tells the channel's notifier whether it is near the newest end, and
// that it left when the channel changes or the list goes.
Item {
    id: root
    objectName: "messageList"
    property string channelId
    readonly property MessageListController controller: controller
    readonly property ListView view: view
    // A jump's scroll is running.
    readonly property bool revealing: revealAnimation.running

    signal profileRequested(string userId, string name, string avatarUrl)
    signal userMenuRequested(string userId, string name, string avatarUrl, point globalPos)
    signal contextMenuRequested(string messageId, point globalPos)
    signal reactionPickerRequested(string messageId)
    signal moderationRequested(string messageId, string authorId, string authorName, point globalPos)
    signal reportRequested(string messageId)
    readonly property MessageContextMenu menu: menu

    function openMenu(messageId: string, globalPos: point) {
        root.contextMenuRequested(messageId, globalPos)
        menuPosition = globalPos
        menu.openAt(messageId, globalPos)
    }
    property point menuPosition

    function run(entry: string, messageId: string, pinned: bool) {
        switch (entry) {
        case "copy": actions.copy(messageId); break
        case "reply": actions.reply(messageId); break
        case "edit": actions.edit(messageId); break
        case "thread": actions.createThread(messageId); break
        case "react": root.showReactionPicker(messageId); break
        case "pin":
        case "unpin":
            actions.togglePin(messageId, pinned).then(text => {
                if (text.length > 0)
                    SnackBars.showInfo(text)
            })
            break
        case "delete": {
            const dialog = deleteDialog.createObject(EncryptionViews.hostFor(root), { messageId: messageId })
            dialog.open()
            break
        }
        case "moderate": {
            const author = controller.authorOf(messageId)
            root.moderationRequested(messageId, author.authorId || "", author.authorName || "",
                                     root.menuPosition)
            break
        }
        case "report": root.reportRequested(messageId); break
        }
    }

    // The reaction picker of the selected server's emoji, 16 px from the
    // window's right edge and 80 px from its bottom; a pick closes it and
    // reacts (not awaited: a refusal only undoes the reaction).
    function showReactionPicker(messageId: string) {
        root.reactionPickerRequested(messageId)
        const picker = reactionPicker.createObject(EncryptionViews.hostFor(root),
                                                   { messageId: messageId }) as EmojiPickerPopup
        picker.open()
    }
    Component {
        id: reactionPicker
        EmojiPickerPopup {
            id: picker
            property string messageId
            objectName: "reactionPicker"
            useSelectedServer: true
            fromRight: 16
            fromBottom: 80
            closeOnPick: true
            destroyOnClose: true
            onSelected: emoji => actions.react(picker.messageId, emoji)
        }
    }

    function scrollToMessage(messageId: string) {
        controller.scrollToMessage(messageId)
    }

    // Distance from the newest end, and the largest one.
    function newestOffset(): real {
        return Math.max(0, view.originY + view.contentHeight - view.height - view.contentY)
    }
    function reportScroll() {
        const maxExtent = Math.max(0, view.contentHeight - view.height)
        controller.onScroll(root.newestOffset(), view.height, maxExtent)
    }

    // Whether the list rests at its newest end. Only a scroll decides it;
    // while it holds, the list stays there as rows are built and measured,
    // arrive or grow, and as its own height changes (the bars over the
    // composer), so the newest message shows whole. A new channel starts
    // there.
    property bool atNewest: true
    function followScroll() {
        if (!root.keeping)
            root.atNewest = root.newestOffset() < 1
        root.reportScroll()
    }
    // The check runs once the turn's layout is done, so a jump or a page
    // that moves the list first and measures after is seen as the move it is.
    property bool keeping: false
    function keepNewest() {
        if (!keepTimer.running)
            keepTimer.start()
    }
    // Zero: the next turn of the event loop, after this one's layout.
    Timer {
        id: keepTimer
        interval: 0
        onTriggered: root.applyKeep()
    }
    function applyKeep() {
        if (root.atNewest && !revealAnimation.running && root.newestOffset() >= 1) {
            root.keeping = true
            view.positionViewAtBeginning()
            root.keeping = false
            root.reportScroll()
        }
    }
    onChannelIdChanged: {
        root.atNewest = true
        root.keepNewest()
    }

    // A row already built scrolls into the middle over 250 ms; one further
    // away is placed there at once (the view builds the rows it lands on),
    // then placed again once their real heights are known.
    function reveal(index: int) {
        revealAnimation.stop()
        root.atNewest = false
        const item = view.itemAtIndex(index)
        if (item) {
            const top = view.originY
            const bottom = view.originY + Math.max(0, view.contentHeight - view.height)
            const to = Math.max(top, Math.min(bottom, item.y + item.height / 2 - view.height / 2))
            if (Math.abs(to - view.contentY) >= 1) {
                revealAnimation.from = view.contentY
                revealAnimation.to = to
                revealAnimation.start()
            }
            return
        }
        view.positionViewAtIndex(index, ListView.Center)
        view.forceLayout()
        view.positionViewAtIndex(index, ListView.Center)
    }

    MessageActions {
        id: actions
        channelId: root.channelId
    }

    MessageContextMenu {
        id: menu
        actions: actions
        onChosen: entry => root.run(entry, menu.messageId, menu.pinned)
    }

    Component {
        id: deleteDialog
        DeleteMessageDialog {
            property string messageId
            onConfirmed: actions.remove(messageId).then(() => {}, error => SnackBars.showError(error))
        }
    }

    MessageListController {
        id: controller
        channelId: root.channelId
        attached: view.visible
        onRevealRequested: (index, messageId) => root.reveal(index)
    }

    NumberAnimation {
        id: revealAnimation
        target: view
        property: "contentY"
        duration: 250
        easing.type: Easing.InOutQuad
    }

    // The top of the list while an older page loads.
    BusyIndicator {
        objectName: "loadingMoreSpinner"
        z: 1
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        visible: controller.isLoadingMore
        running: visible
        width: 24
        height: 24
    }

    ListView {
        id: view
        anchors.fill: parent
        clip: true
        verticalLayoutDirection: ListView.BottomToTop
        boundsBehavior: Flickable.StopAtBounds
        model: controller.rows
        reuseItems: true
        cacheBuffer: 400

        onContentYChanged: root.followScroll()
        onContentHeightChanged: {
            root.reportScroll()
            root.keepNewest()
        }
        onHeightChanged: {
            root.reportScroll()
            root.keepNewest()
        }
        onCountChanged: root.keepNewest()

        delegate: Column {
            id: item
            required property var model
            required property int index
            width: view.width

            DayDivider {
                visible: item.model.dayDivider
                width: item.width
                height: visible ? implicitHeight : 0
                label: item.model.dayLabel
            }
            MessageBubble {
                width: item.width
                row: item.model
                channelId: root.channelId
                densityFactor: controller.densityFactor
                highlighted: item.model.messageId === controller.highlightedMessageId
                onJumpRequested: messageId => root.scrollToMessage(messageId)
                onProfileRequested: (userId, name, avatarUrl) => root.profileRequested(userId, name, avatarUrl)
                onUserMenuRequested: (userId, name, avatarUrl, globalPos) =>
                                     root.userMenuRequested(userId, name, avatarUrl, globalPos)
                onContextMenuRequested: globalPos => root.openMenu(item.model.messageId, globalPos)
                onReactionPickerRequested: root.showReactionPicker(item.model.messageId)
                onReplyRequested: actions.reply(item.model.messageId)
                onEditRequested: actions.edit(item.model.messageId)
                onRetryRequested: clientRequestId => controller.retrySend(clientRequestId)
                onDiscardRequested: clientRequestId => controller.discardFailed(clientRequestId)
            }
        }
    }

    ChatScrollbar {
        view: view
    }
}

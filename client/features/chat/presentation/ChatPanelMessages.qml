import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The panel's message list: the channel's messages newest at the bottom, older
// pages as the top comes near, and whether this view reads the newest end.
ListView {
    id: list
    property ChatNotifier chat
    // The object the notifier knows this view by.
    property QtObject view

    clip: true
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    spacing: 2
    model: chat !== null ? chat.messages : null
    ScrollBar.vertical: ScrollBar {}

    onContentYChanged: report()
    onHeightChanged: report()
    function report() {
        if (chat === null || view === null || count === 0)
            return
        // Distances from the newest (bottom) and the oldest (top) ends.
        const fromNewest = Math.max(0, (1 - visibleArea.yPosition - visibleArea.heightRatio) * contentHeight)
        const fromOldest = Math.max(0, visibleArea.yPosition * contentHeight)
        chat.setViewNearBottom(view, fromNewest < height)
        const st = chat.state
        if (fromOldest <= 200 && contentHeight > height && !st.isLoadingMore && st.hasMore)
            chat.loadOlder()
    }

    // Scrolls a loaded message into view, centred.
    function scrollToMessage(messageId: string) {
        for (let i = 0; i < count; ++i) {
            const item = itemAtIndex(i)
            if (item !== null && item.messageId === messageId) {
                positionViewAtIndex(i, ListView.Center)
                return
            }
        }
    }

    delegate: Item {
        id: row
        required property string messageId
        required property string authorName
        required property string content
        required property string status
        width: ListView.view.width
        height: body.implicitHeight + 12

        Column {
            id: body
            x: 16
            y: 6
            width: parent.width - 32
            spacing: 2
            Text {
                text: row.authorName
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
            }
            Text {
                width: parent.width
                text: row.content
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                opacity: row.status === "sending" ? 0.6 : 1
                color: row.status === "failed" ? Theme.colors.error : Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }
}

import QtQuick
import Marlune

// Who else is typing in a channel, under its message list.
TypingIndicatorLine {
    id: bar
    property string channelId

    TypingStateRef {
        id: typingRef
        key: bar.channelId
    }

    text: typingRef.notifier ? typingRef.notifier.line : ""
}

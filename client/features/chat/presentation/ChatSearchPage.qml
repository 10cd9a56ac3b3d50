import QtQuick
import Marlune

// The chat header's search as a full page (`FullPageHost`): the message
// search for `channelId`; back or a tapped hit finishes it (with the hit's
// message id).
Item {
    id: page
    objectName: "chatSearchPage"
    property string channelId
    signal finished(var value)

    MessageSearchScreen {
        anchors.fill: parent
        channelId: page.channelId
        onCloseRequested: page.finished(undefined)
        onMessageChosen: messageId => page.finished(messageId)
    }
}

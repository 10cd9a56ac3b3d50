pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// Opens a channel's threads popover under an anchor, as a layer over the
// window with a transparent barrier: left at the anchor's right edge minus
// 360 and top 4 under it, both kept 8 inside the window. A view holds one:
//   ThreadsPopoverOpener { id: threadsOpener }   threadsOpener.open(button, channelId)
QtObject {
    id: opener
    // The popover closed (tapped outside, Escape, or a thread opened).
    signal closed()

    property Component popup: Component {
        Popup {
            id: layer
            objectName: "threadsPopoverLayer"
            property string channelId
            modal: true
            dim: false
            padding: 0
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            background: null
            contentItem: ChannelThreadsPopover {
                channelId: layer.channelId
                onCloseRequested: layer.close()
            }
            onClosed: {
                opener.closed()
                layer.destroy()
            }
        }
    }

    // False, and nothing opens, when the anchor is not on screen.
    function open(anchor: Item, channelId: string): bool {
        if (!anchor || !anchor.visible || !anchor.Window.window)
            return false
        const content = anchor.Window.window.contentItem
        const box = anchor.mapToItem(content, 0, 0, anchor.width, anchor.height)
        const at = ThreadViewRules.popoverPosition(box, Qt.size(content.width, content.height))
        const layer = popup.createObject(content, { x: at.x, y: at.y, channelId: channelId }) as Popup
        layer.open()
        return true
    }
}

import QtQuick
import Marlune

// A slim thumb over the right edge of the chat's reversed list in place of
// the toolkit's scrollbar: shown while the list scrolls, faded out 1.2 s
// after it stops (over 200 ms), kept while the mouse is on it or drags it;
// dragging it scrolls (down toward the newest messages). No thumb when
// everything fits.
Item {
    id: bar
    objectName: "chatScrollbar"
    required property Flickable view

    readonly property real maxOffset: Math.max(0, view.contentHeight - view.height)
    readonly property real offset: Math.max(0, view.originY + view.contentHeight - view.height - view.contentY)
    readonly property real thumbTop: scrollState.thumbTop(offset, maxOffset, height)
    readonly property ChatScrollbarState thumbState: scrollState

    width: 14
    anchors.right: view.right
    anchors.rightMargin: 2
    anchors.top: view.top
    anchors.bottom: view.bottom

    ChatScrollbarState { id: scrollState }
    Connections {
        target: bar.view
        function onContentYChanged() { scrollState.scrolled() }
    }

    Rectangle {
        id: thumb
        objectName: "chatScrollbarThumb"
        visible: bar.thumbTop >= 0
        x: bar.width - 4 - width
        y: 4 + Math.max(0, bar.thumbTop)
        width: 6
        height: 60
        radius: 3
        color: Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b,
                       scrollState.hovered || scrollState.dragging ? 0.35 : 0.2)
        opacity: scrollState.shown || scrollState.hovered || scrollState.dragging ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        HoverHandler {
            onHoveredChanged: scrollState.hovered = hovered
        }
        DragHandler {
            id: drag
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            property real lastY: 0
            onActiveChanged: {
                lastY = centroid.scenePosition.y
                scrollState.dragging = active
            }
            onCentroidChanged: {
                if (!active)
                    return
                const dy = centroid.scenePosition.y - lastY
                lastY = centroid.scenePosition.y
                const next = scrollState.dragOffset(bar.offset, dy, bar.maxOffset, bar.height)
                bar.view.contentY = bar.view.originY + bar.view.contentHeight - bar.view.height - next
            }
        }
    }
}

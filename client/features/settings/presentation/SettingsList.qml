import QtQuick

// The scrolling column every settings panel is built on: `outerSpacing` on
// every side, each child centred at the top of its slot and at most
// `maxWidth` wide, `spacing` between children. Every child stays built
// however far it is scrolled off screen (the column holds them all, well past
// 9999 pixels), so anchors inside a long panel can always be found. With
// `shrinkWrap` the list is as tall as its children; with `scrollable` false it
// never scrolls itself (it sits inside another scrolling view).
Flickable {
    id: list
    property real outerSpacing: 24
    readonly property real maxWidth: 600
    property bool shrinkWrap: false
    property bool scrollable: true
    property real spacing: 16
    default property alias items: column.data
    readonly property alias column: column

    implicitHeight: column.implicitHeight + 2 * outerSpacing
    height: shrinkWrap ? implicitHeight : undefined
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * outerSpacing
    interactive: scrollable
    boundsBehavior: Flickable.StopAtBounds
    clip: scrollable && !shrinkWrap

    Column {
        id: column
        y: list.outerSpacing
        x: (list.width - width) / 2
        width: Math.max(0, Math.min(list.maxWidth, list.width - 2 * list.outerSpacing))
        spacing: list.spacing
        onChildrenChanged: list.fitChildren()
        onWidthChanged: list.fitChildren()
    }

    // Children fill the column's width, which the width limit already caps.
    function fitChildren() {
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            child.width = Qt.binding(() => column.width)
        }
    }
}

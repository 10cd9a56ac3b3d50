pragma ComponentBehavior: Bound

import QtQuick
import Marlune

// A message body's blocks (paragraphs, headings, code, quotes, list items),
// as the chat's Markdown reading made them. Links go through the safe opener
// with the text the reader saw.
Column {
    id: body
    objectName: "messageBody"
    property var blocks: []
    property var links: []

    spacing: 4

    function openLink(link: string) {
        const match = /^#link-(\d+)$/.exec(link)
        if (!match)
            return
        const entry = body.links[Number(match[1])]
        if (entry && entry.target.length > 0)
            SafeLinks.launchUrlSafely(entry.target, entry.text)
    }

    // A block while the list of blocks is being replaced.
    readonly property var emptyBlock: ({ kind: "paragraph", html: "", level: 0, marker: "" })

    // The first block has an item of its own and the others are counted, so
    // a body given as many blocks again (a reused list row) keeps its block
    // items and only re-binds them; most bodies are one paragraph.
    BlockView {
        visible: body.blocks.length > 0
        width: body.width
        block: body.blocks[0] ?? body.emptyBlock
        onLinkActivated: link => body.openLink(link)
    }
    Repeater {
        model: Math.max(0, body.blocks.length - 1)
        delegate: BlockView {
            required property int index
            width: body.width
            block: body.blocks[index + 1] ?? body.emptyBlock
            onLinkActivated: link => body.openLink(link)
        }
    }

    component BlockView: Item {
        id: view
        property var block
        signal linkActivated(string link)
        readonly property string kind: block.kind
        readonly property int indent: kind === "bullet" || kind === "numbered"
                                      ? 18 * block.level
                                      : (kind === "quote" ? 12 * block.level : 0)
        implicitHeight: kind === "rule" ? 9 : blockText.implicitHeight + (kind === "code" ? 16 : 0)

        // The rule's line, the code's ground or the quote's bar: one
        // rectangle, shaped by the kind.
        Rectangle {
            readonly property bool rule: view.kind === "rule"
            readonly property bool quote: view.kind === "quote"
            visible: rule || quote || view.kind === "code"
            y: rule ? Math.floor((parent.height - 1) / 2) : 0
            width: quote ? 3 : parent.width
            height: rule ? 1 : parent.height
            radius: quote ? 1.5 : (rule ? 0 : 6)
            color: rule ? Theme.colors.outlineVariant
                        : (quote ? Theme.colors.primary : Theme.colors.surfaceContainerHighest)
        }
        Text {
            visible: view.kind === "bullet" || view.kind === "numbered"
            x: view.indent - 14
            text: visible ? view.block.marker : ""
            color: Theme.colors.onSurfaceVariant
            font: blockText.font
        }
        Text {
            id: blockText
            objectName: "messageBlock"
            visible: view.kind !== "rule"
            x: view.indent + (view.kind === "code" ? 8 : 0)
            y: view.kind === "code" ? 8 : 0
            width: view.width - x - (view.kind === "code" ? 8 : 0)
            text: view.block.html.replace(/\u0001/g, Theme.colors.surfaceContainerHighest.toString())
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: view.kind === "quote" ? Theme.colors.onSurfaceVariant : Theme.colors.onSurface
            linkColor: Theme.colors.primary
            font.family: view.kind === "code" ? "monospace" : Theme.fontFamily
            font.pixelSize: view.kind === "heading"
                            ? [0, 22, 19, 17, 15, 14, 14][Math.min(6, view.block.level)]
                            : (view.kind === "code" ? 13 : 14)
            font.weight: view.kind === "heading" ? 700 : 400
            onLinkActivated: link => view.linkActivated(link)
            HoverHandler {
                cursorShape: blockText.hoveredLink.length > 0 ? Qt.PointingHandCursor
                                                             : Qt.ArrowCursor
            }
        }
    }
}

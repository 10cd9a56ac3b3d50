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
    function withCodeColour(html: string): string {
        return html.replace(/\u0001/g, Theme.colors.surfaceContainerHighest.toString())
    }

    Repeater {
        model: body.blocks
        delegate: Item {
            id: block
            required property var modelData
            readonly property string kind: modelData.kind
            readonly property int indent: kind === "bullet" || kind === "numbered"
                                          ? 18 * modelData.level
                                          : (kind === "quote" ? 12 * modelData.level : 0)
            width: body.width
            implicitHeight: kind === "rule" ? 9 : blockText.implicitHeight
                                                  + (kind === "code" ? 16 : 0)

            Rectangle {
                visible: block.kind === "rule"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
            Rectangle {
                visible: block.kind === "code"
                anchors.fill: parent
                radius: 6
                color: Theme.colors.surfaceContainerHighest
            }
            Rectangle {
                visible: block.kind === "quote"
                width: 3
                height: parent.height
                radius: 1.5
                color: Theme.colors.primary
            }
            Text {
                visible: block.kind === "bullet" || block.kind === "numbered"
                x: block.indent - 14
                text: block.modelData.marker
                color: Theme.colors.onSurfaceVariant
                font: blockText.font
            }
            Text {
                id: blockText
                objectName: "messageBlock"
                visible: block.kind !== "rule"
                x: block.indent + (block.kind === "code" ? 8 : 0)
                y: block.kind === "code" ? 8 : 0
                width: block.width - x - (block.kind === "code" ? 8 : 0)
                text: body.withCodeColour(block.modelData.html)
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                color: block.kind === "quote" ? Theme.colors.onSurfaceVariant : Theme.colors.onSurface
                linkColor: Theme.colors.primary
                font.family: block.kind === "code" ? "monospace" : Theme.fontFamily
                font.pixelSize: block.kind === "heading"
                                ? [0, 22, 19, 17, 15, 14, 14][Math.min(6, block.modelData.level)]
                                : (block.kind === "code" ? 13 : 14)
                font.weight: block.kind === "heading" ? 700 : 400
                onLinkActivated: link => body.openLink(link)
                HoverHandler {
                    cursorShape: blockText.hoveredLink.length > 0 ? Qt.PointingHandCursor
                                                                 : Qt.ArrowCursor
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The message a reply answers: its author in bold and its text (or a word
// for its attachments); a tap jumps to it.
Rectangle {
    id: reply
    objectName: "replyPreview"
    property string authorName
    property string text
    property string icon    // "", "image" or "attachment"
    property bool italic
    signal jumpRequested()

    implicitHeight: content.implicitHeight + 12
    radius: 8
    color: Theme.colors.surfaceContainerHigh
    border.width: 1
    border.color: Theme.colors.outlineVariant

    Row {
        id: content
        x: 8
        y: 6
        width: parent.width - 16
        spacing: 6
        ThemeIcon {
            width: 14
            height: 14
            name: "mail-reply-sender-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
        Column {
            width: content.width - 14 - 20 - 12
            spacing: 2
            Text {
                objectName: "replyAuthor"
                width: parent.width
                text: reply.authorName
                elide: Text.ElideRight
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: 700
            }
            Row {
                width: parent.width
                spacing: 4
                ThemeIcon {
                    visible: reply.icon.length > 0
                    width: 14
                    height: 14
                    name: reply.icon === "image" ? "image-x-generic-symbolic" : "mail-attachment-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "replyText"
                    width: parent.width - (reply.icon.length > 0 ? 18 : 0)
                    text: reply.text
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.italic: reply.italic
                }
            }
        }
        ThemeIcon {
            width: 20
            height: 20
            name: "go-up-symbolic"
            color: Theme.colors.onSurfaceVariant
            HoverHandler { id: jumpHover }
            ToolTip.visible: jumpHover.hovered
            ToolTip.text: "Jump to message"
        }
    }
    TapHandler { onTapped: reply.jumpRequested() }
}

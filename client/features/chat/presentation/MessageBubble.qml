pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// One message of the list: avatar and author line (when it starts a group),
// the reply it answers, the body, "(edited)", link previews, attachments,
// reactions and the send status; a call notice as a centred row; a deleted
// message as "[Message deleted]".
// `row` is the list's row (MessageListRow roles). Parts most messages do
// without (the reply, the pin mark, previews, the send status) are counted
// repeaters of one item, made only for the messages that show them, so a
// reused bubble re-binds little.
Item {
    id: bubble
    objectName: "messageBubble"
    property var row
    // What the bubble draws: the row, or a blank deleted one once the row is
    // gone. A delegate let go from the reuse pool loses its row object first
    // and its bindings still run; any property holding that object turns null
    // with it, so each binding asks here instead.
    function shown(): var {
        return bubble.row ? bubble.row : bubble.blankRow
    }
    readonly property var blankRow: ({
        messageId: "", authorId: "", authorName: "", avatarUrl: "", kind: "normal",
        callText: "", mayEdit: false, groupStart: false, timeText: "", pinned: false,
        isEdited: false, isDeleted: true, status: "", clientRequestId: "", jumbo: false,
        jumboSpans: [], blocks: [], links: [], hasReply: false, replyMessageId: "",
        replyAuthorName: "", replyText: "", replyIcon: "", replyItalic: false,
        attachments: [], linkPreviews: []
    })
    // The row's values that many parts read, each read once per row: a reused
    // bubble re-binds a part only where its value differs.
    readonly property bool isDeleted: shown().isDeleted
    readonly property bool groupStart: shown().groupStart
    readonly property bool jumbo: shown().jumbo
    readonly property string status: shown().status
    readonly property string authorName: shown().authorName
    readonly property string avatarUrl: shown().avatarUrl
    readonly property string authorId: shown().authorId
    readonly property string kind: shown().kind
    readonly property string messageId: shown().messageId
    readonly property var attachments: shown().attachments
    readonly property var linkPreviews: shown().linkPreviews
    // For screen readers: the author and the text as drawn ("(edited)" and
    // "[Message deleted]" as shown, an unsent message's state), the call
    // notice for a call row.
    Accessible.role: Accessible.ListItem
    Accessible.name: bubble.spokenText()
    function spokenText(): string {
        const r = bubble.shown()
        if (r.kind !== "normal")
            return r.callText
        if (r.isDeleted)
            return r.authorName + ": [Message deleted]"
        if (r.jumbo)
            return r.authorName + ": " + r.content
        const parts = []
        for (const block of r.blocks)
            parts.push(block.html.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                       .replace(/&quot;/g, "\"").replace(/&#39;/g, "'").replace(/&nbsp;/g, " ")
                       .replace(/&amp;/g, "&"))
        const status = r.status === "sending" ? " (sending)" : (r.status === "failed" ? " (not sent)" : "")
        return r.authorName + ": " + parts.join(" ") + (r.isEdited ? " (edited)" : "") + status
    }
    property bool highlighted
    property real densityFactor: 1
    property string channelId
    // Jump to another message (the reply preview).
    signal jumpRequested(string messageId)
    // The avatar or the name: a tap opens the profile, a secondary press the user menu.
    signal profileRequested(string userId, string name, string avatarUrl)
    signal userMenuRequested(string userId, string name, string avatarUrl, point globalPos)
    // A secondary press or a long press anywhere else on the message.
    signal contextMenuRequested(point globalPos)
    // The hover toolbar.
    signal reactionPickerRequested()
    signal replyRequested()
    signal editRequested()
    signal retryRequested(string clientRequestId)
    signal discardRequested(string clientRequestId)

    readonly property bool callRow: bubble.kind !== "normal"
    readonly property real topPadding: (bubble.groupStart ? 16 : 2) * densityFactor
    // Set by the avatar and name when they take a secondary press, so the
    // message's own handler leaves the menu to them.
    property bool pressTaken: false

    implicitHeight: callRow ? callRowView.implicitHeight : box.implicitHeight

    CallSystemRow {
        id: callRowView
        visible: bubble.callRow
        width: bubble.width
        kind: bubble.kind
        text: bubble.shown().callText
    }

    Rectangle {
        id: box
        visible: !bubble.callRow
        width: bubble.width
        implicitHeight: bubble.topPadding + layout.implicitHeight + 2
        color: bubble.highlighted && !bubble.isDeleted
               ? Qt.rgba(Theme.colors.primary.r, Theme.colors.primary.g, Theme.colors.primary.b, 0.14)
               : "transparent"
        Behavior on color { ColorAnimation { duration: 200 } }

        HoverHandler {
            id: hover
            enabled: !bubble.isDeleted
        }

        // The message's own secondary press and long press: the context menu.
        TapHandler {
            enabled: !bubble.isDeleted
            acceptedButtons: Qt.RightButton
            onPressedChanged: {
                if (pressed) {
                    if (!bubble.pressTaken)
                        bubble.contextMenuRequested(box.mapToGlobal(point.position))
                    bubble.pressTaken = false
                }
            }
        }
        TapHandler {
            enabled: !bubble.isDeleted
            acceptedButtons: Qt.LeftButton
            onLongPressed: bubble.contextMenuRequested(box.mapToGlobal(point.position))
        }

        Row {
            id: layout
            x: 16
            y: bubble.topPadding
            width: parent.width - 32
            spacing: 12

            Item {
                width: 40
                height: bubble.groupStart ? 40 : 1
                UserAvatar {
                    id: avatar
                    visible: bubble.groupStart
                    size: 40
                    avatarUrl: bubble.avatarUrl
                    name: bubble.authorName
                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onTapped: bubble.profileRequested(bubble.authorId, bubble.authorName,
                                                          bubble.avatarUrl)
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onPressedChanged: if (pressed) {
                            bubble.pressTaken = true
                            bubble.userMenuRequested(bubble.authorId, bubble.authorName,
                                                     bubble.avatarUrl,
                                                     avatar.mapToGlobal(point.position))
                        }
                    }
                }
            }

            Column {
                id: column
                width: layout.width - 52
                spacing: 4

                Row {
                    objectName: "authorLine"
                    visible: bubble.groupStart
                    spacing: 8
                    width: parent.width
                    Text {
                        id: nameText
                        objectName: "authorName"
                        text: bubble.authorName
                        width: Math.min(implicitWidth, column.width - timeText.implicitWidth - 40)
                        elide: Text.ElideRight
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 700
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: bubble.profileRequested(bubble.authorId, bubble.authorName,
                                                              bubble.avatarUrl)
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onPressedChanged: if (pressed) {
                                bubble.pressTaken = true
                                bubble.userMenuRequested(bubble.authorId, bubble.authorName,
                                                         bubble.avatarUrl,
                                                         nameText.mapToGlobal(point.position))
                            }
                        }
                    }
                    Text {
                        id: timeText
                        objectName: "messageTime"
                        anchors.baseline: nameText.baseline
                        text: bubble.shown().timeText
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                    Repeater {
                        model: bubble.shown().pinned && !bubble.isDeleted ? 1 : 0
                        delegate: ThemeIcon {
                            objectName: "pinnedMark"
                            anchors.verticalCenter: nameText.verticalCenter
                            width: 14
                            height: 14
                            name: "view-pin-symbolic"
                            color: Theme.colors.onSurfaceVariant
                            HoverHandler { id: pinHover }
                            ToolTip.visible: pinHover.hovered
                            ToolTip.text: "Pinned"
                        }
                    }
                }

                Repeater {
                    model: bubble.row && bubble.isDeleted ? 1 : 0
                    delegate: Text {
                        objectName: "deletedText"
                        text: "[Message deleted]"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.italic: true
                    }
                }

                Repeater {
                    model: bubble.shown().hasReply && !bubble.isDeleted ? 1 : 0
                    delegate: ReplyPreview {
                        width: Math.min(column.width, 480)
                        authorName: bubble.shown().replyAuthorName
                        text: bubble.shown().replyText
                        icon: bubble.shown().replyIcon
                        italic: bubble.shown().replyItalic
                        onJumpRequested: bubble.jumpRequested(bubble.shown().replyMessageId)
                    }
                }

                MessageBody {
                    visible: !bubble.isDeleted && !bubble.jumbo
                    width: column.width
                    blocks: bubble.isDeleted ? [] : bubble.shown().blocks
                    links: bubble.shown().links
                }

                // Large emoji: the text as it is, known server emoji as pictures.
                Flow {
                    objectName: "jumboEmoji"
                    visible: bubble.jumbo && !bubble.isDeleted
                    width: column.width
                    spacing: 4
                    Repeater {
                        model: bubble.jumbo ? bubble.shown().jumboSpans : 0
                        delegate: Item {
                            id: span
                            required property var modelData
                            implicitWidth: span.modelData.isImage ? 48 : spanText.implicitWidth
                            implicitHeight: 48
                            Image {
                                visible: span.modelData.isImage && status === Image.Ready
                                anchors.fill: parent
                                source: span.modelData.isImage ? span.modelData.imageUrl : ""
                                sourceSize.width: 96
                                sourceSize.height: 96
                                asynchronous: true
                                fillMode: Image.PreserveAspectFit
                            }
                            Text {
                                id: spanText
                                visible: !span.modelData.isImage
                                anchors.verticalCenter: parent.verticalCenter
                                text: span.modelData.text
                                color: Theme.colors.onSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 36
                            }
                        }
                    }
                }

                Text {
                    objectName: "editedMark"
                    visible: bubble.shown().isEdited && !bubble.isDeleted
                    text: "(edited)"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.italic: true
                }

                Repeater {
                    model: !bubble.isDeleted && bubble.linkPreviews.length > 0 ? 1 : 0
                    delegate: MessageLinkPreviews {
                        width: column.width
                        previews: bubble.linkPreviews
                    }
                }

                // One view per attachment, in order: a picture preview or a file tile.
                Repeater {
                    model: bubble.isDeleted || bubble.attachments.length === 0
                           ? 0 : bubble.attachments
                    delegate: Item {
                        id: attachmentSlot
                        required property var modelData
                        width: view.implicitWidth
                        height: view.implicitHeight + 4
                        FileAttachmentWidget {
                            id: view
                            y: 4
                            attachment: attachmentSlot.modelData
                            channelId: bubble.channelId
                        }
                    }
                }

                ReactionBar {
                    width: column.width
                    messageId: bubble.isDeleted ? "" : bubble.messageId
                    visible: !bubble.isDeleted && model.shown
                    onAddReactionRequested: bubble.reactionPickerRequested()
                }

                ThreadIndicatorButton {
                    width: column.width
                    channelId: bubble.channelId
                    parentMessageId: bubble.isDeleted ? "" : bubble.messageId
                    visible: !bubble.isDeleted && model.shown
                }

                Repeater {
                    model: !bubble.isDeleted
                           && (bubble.status === "sending" || bubble.status === "failed")
                           ? 1 : 0
                    delegate: MessageStatusFooter {
                        status: bubble.status
                        onRetryRequested: bubble.retryRequested(bubble.shown().clientRequestId)
                        onDiscardRequested: bubble.discardRequested(bubble.shown().clientRequestId)
                    }
                }
            }
        }

        MessageHoverToolbar {
            id: toolbar
            anchors.top: parent.top
            anchors.topMargin: 2
            anchors.right: parent.right
            anchors.rightMargin: 16
            z: 2
            shown: hover.hovered && !bubble.isDeleted
            canEdit: bubble.shown().mayEdit
            onAddReactionRequested: bubble.reactionPickerRequested()
            onReplyRequested: bubble.replyRequested()
            onEditRequested: bubble.editRequested()
            onMoreRequested: bubble.contextMenuRequested(toolbar.mapToGlobal(0, 0))
        }
    }
}
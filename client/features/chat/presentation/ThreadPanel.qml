pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A channel's thread panel, 380 wide: the header, then in create mode the
// parent's preview and the optional name, else the thread's messages, and the
// composer at the bottom. Nothing is shown while the channel's thread is
// closed; the host places it and it hides itself.
Item {
    id: panel
    objectName: "threadPanel"
    property string channelId
    // The window's bottom inset the composer keeps clear of.
    property real bottomInset: 0

    readonly property ThreadPanelModel model: ThreadPanelModel {
        channelId: panel.channelId
        onSent: messageField.clear()
    }
    readonly property bool shown: model.shown

    visible: shown
    implicitWidth: shown ? 380 : 0

    function send() {
        panel.model.send(nameField.text, messageField.text)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surfaceContainerLow
        Rectangle {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: Theme.colors.outlineVariant
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        anchors.bottomMargin: panel.bottomInset
        spacing: 0

        // The header.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.leftMargin: 16
            spacing: 8
            ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "mail-reply-all-symbolic"
                color: Theme.colors.onSurface
            }
            Text {
                objectName: "threadPanelTitle"
                Layout.fillWidth: true
                text: panel.model.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.text.titleMedium.font
                color: Theme.colors.onSurface
            }
            ToolButton {
                id: closeButton
                objectName: "threadPanelClose"
                implicitWidth: 32
                implicitHeight: 32
                ToolTip.visible: hovered
                ToolTip.text: "Close thread"
                onClicked: panel.model.close()
                contentItem: ThemeIcon {
                    name: "close"
                    color: Theme.colors.onSurfaceVariant
                }
                background: Rectangle {
                    radius: 16
                    color: closeButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.colors.outlineVariant
        }

        // Create mode: the parent's preview and the name.
        Flickable {
            objectName: "threadCreateBody"
            visible: panel.model.creating
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: createColumn.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: createColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8

                Rectangle {
                    visible: panel.model.parentText.length > 0
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    implicitHeight: parentPreview.implicitHeight + 20
                    radius: 12
                    color: Theme.colors.surfaceContainerHigh
                    border.width: 1
                    border.color: Theme.colors.outlineVariant
                    Text {
                        id: parentPreview
                        objectName: "threadParentPreview"
                        anchors.fill: parent
                        anchors.margins: 10
                        text: panel.model.parentText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font: Theme.text.bodyMedium.font
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                Text {
                    text: "Thread Name (Optional)"
                    font: Theme.text.labelLarge.font
                    color: Theme.colors.onSurface
                }
                TextField {
                    id: nameField
                    objectName: "threadNameField"
                    Layout.fillWidth: true
                    placeholderText: "e.g. Design discussion"
                    maximumLength: 100
                    selectByMouse: true
                    color: Theme.colors.onSurface
                    placeholderTextColor: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodyLarge.font
                    background: Rectangle {
                        radius: 10
                        color: Theme.colors.surfaceContainerHighest
                        border.width: nameField.activeFocus ? 2 : 1
                        border.color: nameField.activeFocus ? Theme.colors.primary
                                                            : Theme.colors.outlineVariant
                    }
                }
                Text {
                    objectName: "threadNameCounter"
                    Layout.alignment: Qt.AlignRight
                    text: nameField.length + "/100"
                    font: Theme.text.labelSmall.font
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }

        // An open thread's messages.
        Item {
            visible: !panel.model.creating
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "threadNoMessages"
                visible: messageList.count === 0
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "No messages yet — be the first to reply."
                font: Theme.text.bodyMedium.font
                color: Theme.colors.onSurfaceVariant
            }
            ListView {
                id: messageList
                objectName: "threadMessageList"
                anchors.fill: parent
                anchors.topMargin: 8
                clip: true
                spacing: 12
                boundsBehavior: Flickable.StopAtBounds
                model: panel.model.messages
                ScrollBar.vertical: ScrollBar {}
                delegate: ColumnLayout {
                    id: row
                    required property string authorName
                    required property string time
                    required property string content
                    objectName: "threadMessage"
                    x: 16
                    width: ListView.view.width - 32
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        Text {
                            objectName: "threadMessageAuthor"
                            text: row.authorName
                            font.family: Theme.text.bodyMedium.font.family
                            font.pixelSize: Theme.text.bodyMedium.font.pixelSize
                            font.bold: true
                            color: Theme.colors.onSurface
                        }
                        Text {
                            objectName: "threadMessageTime"
                            text: row.time
                            font: Theme.text.labelSmall.font
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    Text {
                        objectName: "threadMessageContent"
                        Layout.fillWidth: true
                        text: row.content
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.text.bodyMedium.font
                        color: Theme.colors.onSurface
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.colors.outlineVariant
        }

        // The composer: Enter sends once, Shift+Enter breaks the line.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(messageField.implicitHeight,
                                                 messageField.font.pixelSize * 1.4 * 5 + 20)
                TextArea {
                    id: messageField
                    objectName: "threadMessageField"
                    placeholderText: panel.model.creating ? "Type a message to start the thread…"
                                                          : "Message thread"
                    wrapMode: TextArea.Wrap
                    selectByMouse: true
                    color: Theme.colors.onSurface
                    placeholderTextColor: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodyLarge.font
                    background: Rectangle {
                        radius: 12
                        color: Theme.colors.surfaceContainerHighest
                        border.width: messageField.activeFocus ? 2 : 1
                        border.color: messageField.activeFocus ? Theme.colors.primary
                                                               : Theme.colors.outlineVariant
                    }
                    Keys.onPressed: event => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier) && !panel.model.sending) {
                            event.accepted = true
                            panel.send()
                        }
                    }
                }
            }
            ToolButton {
                id: sendButton
                objectName: "threadSendButton"
                implicitWidth: 40
                implicitHeight: 40
                enabled: !panel.model.sending
                ToolTip.visible: hovered
                ToolTip.text: "Send"
                onClicked: panel.send()
                contentItem: ThemeIcon {
                    name: "document-send-symbolic"
                    color: sendButton.enabled ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                }
                background: Rectangle {
                    radius: 20
                    color: sendButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
                }
            }
        }
    }
}

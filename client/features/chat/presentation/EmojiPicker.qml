pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The emoji picker: a search field over the server emoji (the selected
// server's, or every server's grouped by server) and the common emoji. A
// pick calls `selected` with the characters or the server emoji's token; the
// host decides whether the picker closes.
//   EmojiPicker { selectedServerId: "s1"; onSelected: emoji => composer.insertAtCursor(emoji) }
Rectangle {
    id: picker
    objectName: "emojiPicker"
    property alias selectedServerId: pickerModel.selectedServerId
    // The servers state's selected server, read when the picker is made.
    property alias useSelectedServer: pickerModel.useSelectedServer
    readonly property EmojiPickerModel model: pickerModel
    signal selected(string emoji)

    implicitWidth: 300
    implicitHeight: 350
    radius: 16
    color: Theme.colors.surfaceContainerHigh
    border.width: 1
    border.color: Theme.colors.outlineVariant

    EmojiPickerModel {
        id: pickerModel
        searchText: searchField.text
        // Buttons of 36 with 4 between them, in the width left by the margins.
        columns: Math.max(1, Math.floor((list.width + 4) / 40))
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        TextField {
            id: searchField
            objectName: "emojiSearchField"
            Layout.fillWidth: true
            leftPadding: 34
            placeholderText: "Search emoji..."
            selectByMouse: true
            color: Theme.colors.onSurface
            placeholderTextColor: Theme.colors.onSurfaceVariant
            font: Theme.text.bodyMedium.font
            background: Rectangle {
                radius: 10
                color: Theme.colors.surfaceContainerHighest
                border.width: searchField.activeFocus ? 2 : 1
                border.color: searchField.activeFocus ? Theme.colors.primary : Theme.colors.outlineVariant
                ThemeIcon {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    name: "edit-find-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "emojiList"
                anchors.fill: parent
                visible: !pickerModel.empty
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: pickerModel.rows
                reuseItems: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Item {
                    id: line
                    required property string kind
                    required property string heading
                    required property var items
                    width: ListView.view.width
                    height: kind === "heading" ? 26 : kind === "gap" ? 8 : 40

                    Text {
                        objectName: "emojiHeading"
                        visible: line.kind === "heading"
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 6
                        x: 2
                        text: line.heading
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: 600
                        font.letterSpacing: 0.8
                    }
                    Row {
                        visible: line.kind === "grid"
                        spacing: 4
                        Repeater {
                            model: line.kind === "grid" ? line.items : []
                            delegate: EmojiButton {
                                required property var modelData
                                item: modelData
                                onPicked: text => picker.selected(text)
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "emojiNone"
                anchors.centerIn: parent
                visible: pickerModel.empty
                text: "No emoji found"
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
        }
    }

    component EmojiButton: AbstractButton {
        id: button
        property var item
        signal picked(string text)
        objectName: "emoji_" + (item ? item.name : "")
        width: 36
        height: 36
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 400
        ToolTip.text: item ? item.tooltip : ""
        Accessible.name: item ? item.tooltip : ""
        onClicked: if (item) picked(item.insertText)
        background: Rectangle {
            radius: 8
            color: button.hovered || button.down ? Theme.colors.surfaceContainerHighest : "transparent"
        }
        contentItem: EmojiFace {
            item: button.item
        }
    }

    // A button's face: the characters, or the server emoji's picture with
    // ":name:" in small text when it does not load.
    component EmojiFace: Item {
        id: face
        property var item
        Text {
            visible: !face.item.isCustom
            anchors.centerIn: parent
            text: face.item.isCustom ? "" : face.item.text
            font.family: "Noto Color Emoji"
            font.pixelSize: 22
        }
        Image {
            id: picture
            visible: face.item.isCustom && status !== Image.Error
            anchors.centerIn: parent
            width: 32
            height: 32
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            sourceSize.width: 64
            sourceSize.height: 64
            source: face.item.isCustom ? face.item.imageUrl : ""
        }
        Text {
            objectName: "emojiFallback"
            visible: face.item.isCustom && picture.status === Image.Error
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: face.item.tooltip
            elide: Text.ElideRight
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 9
        }
    }
}

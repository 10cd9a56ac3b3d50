pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// The search's filter sheet, from the bottom of the window: "Filters" with
// "Clear All" and "Apply", the channel (every direct message, then every
// server's channels) and the author's user id. Apply hands on the pending
// filters; Clear All hands on none.
Popup {
    id: sheet
    objectName: "searchFilterSheet"
    property var channelOptions
    property bool channelsLoading: false
    property string pendingChannel
    property string pendingAuthor
    signal applied(string channelId, string authorId)

    function openWith(channelId: string, authorId: string) {
        sheet.pendingChannel = channelId
        sheet.pendingAuthor = authorId
        authorField.text = ""
        sheet.open()
    }

    parent: T.Overlay.overlay
    modal: true
    width: parent ? parent.width : 400
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.colors.surfaceContainerHigh
        radius: 20
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 20
            color: parent.color
        }
    }

    ColumnLayout {
        width: sheet.availableWidth
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Layout.leftMargin: 20
            Text {
                Layout.fillWidth: true
                text: "Filters"
                font: Theme.text.titleMedium.font
                color: Theme.colors.onSurface
            }
            ThemedButton {
                objectName: "searchFiltersClear"
                kind: "text"
                text: "Clear All"
                onClicked: {
                    sheet.applied("", "")
                    sheet.close()
                }
            }
            ThemedButton {
                objectName: "searchFiltersApply"
                kind: "text"
                text: "Apply"
                onClicked: {
                    sheet.applied(sheet.pendingChannel, sheet.pendingAuthor)
                    sheet.close()
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.colors.outlineVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 8
            Text {
                text: "Filter by Channel"
                font.family: Theme.text.bodyMedium.font.family
                font.pixelSize: Theme.text.bodyMedium.font.pixelSize
                font.bold: true
                color: Theme.colors.onSurface
            }
            BusyIndicator {
                visible: sheet.channelsLoading
                running: visible
            }
            ComboBox {
                id: channelBox
                objectName: "searchChannelBox"
                visible: !sheet.channelsLoading
                Layout.fillWidth: true
                model: sheet.channelOptions
                textRole: "label"
                valueRole: "channelId"
                displayText: currentIndex <= 0 ? "All Channels" : currentText
                Component.onCompleted: currentIndex = Math.max(0, indexOfValue(sheet.pendingChannel))
                onActivated: sheet.pendingChannel = currentValue
                background: Rectangle {
                    implicitHeight: 40
                    radius: 10
                    color: Theme.colors.surfaceContainerHighest
                    border.width: 1
                    border.color: Theme.colors.outlineVariant
                }
                contentItem: Text {
                    leftPadding: 12
                    text: channelBox.displayText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font: Theme.text.bodyMedium.font
                    color: Theme.colors.onSurface
                }
                Connections {
                    target: sheet
                    function onAboutToShow() {
                        channelBox.currentIndex = Math.max(0, channelBox.indexOfValue(sheet.pendingChannel))
                    }
                }
            }
            Text {
                Layout.topMargin: 12
                text: "Filter by Author"
                font.family: Theme.text.bodyMedium.font.family
                font.pixelSize: Theme.text.bodyMedium.font.pixelSize
                font.bold: true
                color: Theme.colors.onSurface
            }
            TextField {
                id: authorField
                objectName: "searchAuthorField"
                Layout.fillWidth: true
                placeholderText: "User ID"
                selectByMouse: true
                color: Theme.colors.onSurface
                placeholderTextColor: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
                onTextEdited: sheet.pendingAuthor = authorField.text
                background: Rectangle {
                    radius: 10
                    color: Theme.colors.surfaceContainerHighest
                    border.width: authorField.activeFocus ? 2 : 1
                    border.color: authorField.activeFocus ? Theme.colors.primary : Theme.colors.outlineVariant
                }
            }
        }
    }
}

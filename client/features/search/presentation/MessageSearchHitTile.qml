import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// One hit: the author's initial on a disc, the name with a role badge and
// the time, "#" and the channel's name, then up to three lines of the content.
ItemDelegate {
    id: tile
    objectName: "searchHit"
    required property string messageId
    required property string authorName
    required property string initial
    required property string roleBadge
    required property string timeLabel
    required property string channelId
    required property string channelLabel
    required property string content
    signal chosen(string messageId, string channelId)

    Accessible.name: tile.authorName + " in " + tile.channelLabel + ": " + tile.content
    padding: 12
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    onClicked: tile.chosen(tile.messageId, tile.channelId)
    background: Rectangle {
        color: tile.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
    }
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 32
            implicitHeight: 32
            radius: 16
            color: Theme.colors.primary
            Text {
                anchors.centerIn: parent
                text: tile.initial
                font.bold: true
                font.pixelSize: 14
                color: "white"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "searchHitAuthor"
                    text: tile.authorName
                    font.family: Theme.text.bodyMedium.font.family
                    font.pixelSize: Theme.text.bodyMedium.font.pixelSize
                    font.bold: true
                    color: Theme.colors.onSurface
                }
                Text {
                    objectName: "searchHitBadge"
                    visible: tile.roleBadge.length > 0
                    readonly property color tint: tile.roleBadge === "Admin" ? "#d32f2f" : "#1976d2"
                    leftPadding: 5
                    rightPadding: 5
                    topPadding: 2
                    bottomPadding: 2
                    text: tile.roleBadge
                    font.pixelSize: 10
                    font.bold: true
                    color: tint
                    Rectangle {
                        z: -1
                        anchors.fill: parent
                        radius: 4
                        color: Qt.rgba(parent.tint.r, parent.tint.g, parent.tint.b, 0.15)
                    }
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "searchHitTime"
                    text: tile.timeLabel
                    font: Theme.text.labelSmall.font
                    color: Theme.colors.onSurfaceVariant
                }
            }
            Text {
                objectName: "searchHitChannel"
                text: tile.channelLabel
                font: Theme.text.labelSmall.font
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "searchHitContent"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: tile.content
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font: Theme.text.bodyMedium.font
                color: Theme.colors.onSurface
            }
        }
    }
}

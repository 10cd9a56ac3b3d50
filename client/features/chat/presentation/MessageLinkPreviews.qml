pragma ComponentBehavior: Bound

import QtQuick
import Marlune

// The previews the server attached to a message (already the first of each
// link, at most three, images only from web addresses): a YouTube, Twitter
// or generic card each; a tap opens the link through the safe opener.
Column {
    id: cards
    objectName: "messageLinkPreviews"
    property var previews: []

    spacing: 6
    visible: cards.previews.length > 0

    Repeater {
        model: cards.previews
        delegate: Rectangle {
            id: card
            required property var modelData
            readonly property string kind: modelData.provider
            readonly property color accent: kind === "youtube" ? "#ff0000"
                                            : (kind === "twitter" ? "#1d9bf0" : Theme.colors.primary)
            readonly property string site: kind === "youtube" ? "YouTube"
                                           : (kind === "twitter" ? (modelData.siteName.length > 0 ? modelData.siteName : "X (Twitter)")
                                                                 : (modelData.siteName.length > 0 ? modelData.siteName : modelData.host))
            readonly property string title: modelData.title.length > 0 ? modelData.title
                                            : (kind === "youtube" ? "YouTube Video" : modelData.host)
            objectName: "linkPreview_" + kind
            width: Math.min(400, cards.width)
            implicitHeight: body.implicitHeight + 16
            radius: 8
            color: Theme.colors.surfaceContainerHigh
            clip: true

            Rectangle {
                width: 4
                height: parent.height
                color: card.accent
            }
            Column {
                id: body
                x: 12
                y: 8
                width: card.width - 20
                spacing: 4

                Item {
                    visible: card.modelData.imageUrl.length > 0
                    width: body.width
                    height: !visible ? 0 : (card.kind === "youtube" ? width * 9 / 16
                                                                    : Math.min(card.kind === "twitter" ? 200 : 150,
                                                                               picture.implicitHeight > 0 ? picture.implicitHeight * width / Math.max(1, picture.implicitWidth) : 150))
                    Rectangle {
                        anchors.fill: parent
                        visible: card.kind === "youtube" && picture.status === Image.Error
                        color: "#202020"
                        ThemeIcon {
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            name: "image-missing-symbolic"
                            color: "#bbbbbb"
                        }
                    }
                    Image {
                        id: picture
                        objectName: "previewImage"
                        anchors.fill: parent
                        visible: status === Image.Ready
                        source: card.modelData.imageUrl
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 800
                    }
                    Rectangle {
                        visible: card.kind === "youtube" && picture.status === Image.Ready
                        anchors.centerIn: parent
                        width: 48
                        height: 34
                        radius: 8
                        color: "#ff0000"
                        Text {
                            anchors.centerIn: parent
                            text: "▶"
                            color: "white"
                            font.pixelSize: 16
                        }
                    }
                }

                Row {
                    spacing: 6
                    width: body.width
                    Image {
                        visible: card.kind === "youtube" && card.modelData.faviconUrl.length > 0 && status === Image.Ready
                        width: 16
                        height: 16
                        source: card.kind === "youtube" ? card.modelData.faviconUrl : ""
                        sourceSize.width: 32
                        sourceSize.height: 32
                        asynchronous: true
                    }
                    Text {
                        visible: card.kind === "twitter"
                        text: "@"
                        color: card.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.weight: 700
                    }
                    Text {
                        objectName: "previewSite"
                        width: body.width - 24
                        text: card.site
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: card.kind === "generic" ? Theme.colors.onSurfaceVariant : card.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.weight: card.kind === "generic" ? 400 : 600
                    }
                }
                Text {
                    objectName: "previewTitle"
                    width: body.width
                    text: card.title
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: card.kind === "generic" ? Theme.colors.primary : Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                }
                Text {
                    objectName: "previewDescription"
                    visible: card.modelData.description.length > 0
                    width: body.width
                    text: card.modelData.description
                    wrapMode: Text.Wrap
                    maximumLineCount: card.kind === "youtube" ? 1 : (card.kind === "twitter" ? 4 : 3)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            TapHandler {
                onTapped: SafeLinks.launchUrlSafely(card.modelData.url)
            }
        }
    }
}

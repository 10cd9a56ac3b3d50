import QtQuick
import Marlune

// A participant's video the client does not receive yet: a tap loads it.
Rectangle {
    id: box
    objectName: "streamPlaceholderTile"
    property string userId
    property string username
    property bool isScreenShare: false
    property bool isLarge: false
    signal loadRequested()

    color: Theme.colors.surfaceContainerHigh
    radius: 10

    Column {
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 6
        ThemeIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: box.isLarge ? 48 : 32
            height: width
            name: box.isScreenShare ? "video-display-symbolic" : "media-playback-start-symbolic"
            color: Theme.colors.onSurface
        }
        Text {
            objectName: "streamPlaceholderText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: CallRules.streamPlaceholderText(box.username, box.isScreenShare)
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: box.isLarge ? 16 : 13
        }
        Text {
            objectName: "streamPlaceholderHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Click to load"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 11
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: nameRow.implicitWidth + 12
        height: 24
        radius: 6
        color: "#B3000000"
        Row {
            id: nameRow
            anchors.centerIn: parent
            spacing: 4
            ThemeIcon {
                visible: box.isScreenShare
                width: visible ? 14 : 0
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "video-display-symbolic"
                color: "white"
            }
            Text {
                text: box.username
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
    TapHandler { onTapped: box.loadRequested() }
}

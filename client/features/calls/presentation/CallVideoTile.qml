import QtQuick
import Marlune

// One participant's tile: live video, the offer to load it, the notice of a
// popped-out stream or the initial on a disc, with the speaking frame, the
// name label and the speaker badge. Other participants' tiles open the
// stream menu on a secondary click or a long press.
Item {
    id: tile
    objectName: "callVideoTile"
    required property string userId
    required property bool hasVideo
    required property bool isActiveSpeaker
    required property bool isMainTile
    required property bool isScreenShare
    required property bool showLabel
    required property bool isLocal

    CallTileModel { id: entry; userId: tile.userId }
    // initial 0, popped out 1, video 2, placeholder 3
    readonly property int content: CallRules.tileContent(tile.hasVideo, tile.isLocal,
                                                         entry.poppedOut, entry.subscribed)
    readonly property alias tileModel: entry

    function openMenu(scenePoint: point) {
        if (!tile.isLocal)
            StreamMenus.showStreamContextMenu(tile, scenePoint, tile.userId)
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.colors.surfaceContainer
        clip: true

        // Initial placeholder.
        Rectangle {
            objectName: "tileInitial"
            visible: tile.content === 0
            anchors.centerIn: parent
            width: tile.isMainTile ? 96 : 56
            height: width
            radius: width / 2
            color: Theme.colors.primaryContainer
            Text {
                anchors.centerIn: parent
                text: CallRules.tileInitial(tile.userId)
                color: Theme.colors.onPrimaryContainer
                font.family: Theme.fontFamily
                font.pixelSize: parent.width * 0.42
                font.weight: 600
            }
        }
        // Made once per tile and shown as the content rule says; a hidden video
        // view does not pull and asks for a keyframe when shown again.
        StreamPoppedOutPlaceholder {
            anchors.fill: parent
            visible: tile.content === 1
            userId: tile.userId
            username: entry.username
            isLarge: tile.isMainTile
        }
        Rectangle {
            anchors.fill: parent
            visible: tile.content === 2
            color: "black"
        }
        RemoteVideoView {
            objectName: "tileVideo"
            anchors.fill: parent
            visible: tile.content === 2
            userId: tile.userId
            fit: RemoteVideoView.Contain
            onKeyframeNeeded: entry.requestKeyframe()
        }
        StreamPlaceholderTile {
            anchors.fill: parent
            visible: tile.content === 3
            userId: tile.userId
            username: entry.username
            isScreenShare: tile.isScreenShare || entry.entrySharesScreen
            isLarge: tile.isMainTile
            onLoadRequested: entry.subscribe()
        }

        // Name label.
        Rectangle {
            objectName: "tileLabel"
            visible: tile.showLabel && tile.content !== 3
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 8
            width: labelRow.implicitWidth + 12
            height: 24
            radius: 6
            color: "#B3000000"
            Row {
                id: labelRow
                anchors.centerIn: parent
                spacing: 4
                ThemeIcon {
                    visible: tile.isScreenShare
                    width: visible ? 14 : 0
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "video-display-symbolic"
                    color: "white"
                }
                Text {
                    objectName: "tileLabelText"
                    text: CallRules.shortenUserId(tile.userId)
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }

    // Speaking frame and badge.
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        visible: tile.isActiveSpeaker
        border.width: tile.isMainTile ? 3 : 2
        border.color: Theme.colors.primary
    }
    Rectangle {
        objectName: "tileSpeakerBadge"
        visible: tile.isActiveSpeaker
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        width: tile.isMainTile ? 32 : 24
        height: width
        radius: width / 2
        color: "#4CAF50"
        ThemeIcon {
            anchors.centerIn: parent
            width: parent.width * 0.6
            height: width
            name: "audio-input-microphone-symbolic"
            color: "white"
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => tile.openMenu(tile.mapToItem(null, eventPoint.position))
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onLongPressed: tile.openMenu(tile.mapToItem(null, point.position))
    }
}

import QtQuick
import Marlune

// A user's avatar: the picture at `avatarUrl`, or the name's initial on the
// theme's primary container while there is none (or it does not load).
Rectangle {
    id: avatar
    objectName: "userAvatar"
    property string avatarUrl
    property string name
    property real size: 40
    property real rounding: size / 2

    width: size
    height: size
    radius: rounding
    color: Theme.colors.primaryContainer
    clip: true

    Text {
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        text: avatar.name.length > 0 ? avatar.name.charAt(0).toUpperCase() : "?"
        color: Theme.colors.onPrimaryContainer
        font.family: Theme.fontFamily
        font.pixelSize: Math.round(avatar.size * 0.42)
        font.weight: 600
    }
    Image {
        id: picture
        anchors.fill: parent
        visible: status === Image.Ready
        source: SafeLinks.isValidImageUrl(avatar.avatarUrl) ? avatar.avatarUrl : ""
        sourceSize.width: avatar.size * 2
        sourceSize.height: avatar.size * 2
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
    }
}

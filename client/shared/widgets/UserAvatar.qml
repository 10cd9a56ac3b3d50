import QtQuick
import QtQuick.Window
import Marlune

// Every picture of a user: the avatar at `avatarUrl`, through the avatar
// cache and decoded at the shown size in device pixels, over the name's first
// character (a whole grapheme, upper-cased; "?" for no name) on the primary
// container. The letter shows while the picture loads, when it fails and
// when the address is not an http(s) one (then nothing is requested).
// `rounding` is the corner radius; a disc by default. `color` and
// `letterColor` replace the placeholder's colours where a list marks its
// people (bans, mutes).
Rectangle {
    id: avatar
    objectName: "userAvatar"
    property string avatarUrl
    property string name
    property real size: 40
    property real rounding: size / 2
    property color letterColor: Theme.colors.onPrimaryContainer

    width: size
    height: size
    radius: rounding
    color: Theme.colors.primaryContainer

    Text {
        objectName: "avatarLetter"
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        text: ImageCaches.avatarLetter(avatar.name)
        color: avatar.letterColor
        font.family: Theme.fontFamily
        font.pixelSize: Math.round(avatar.size * 0.42)
        font.weight: Font.DemiBold
    }
    Image {
        id: picture
        objectName: "avatarImage"
        anchors.fill: parent
        visible: status === Image.Ready
        source: ImageCaches.avatarSource(avatar.avatarUrl, avatar.size, avatar.rounding,
                                         Screen.devicePixelRatio)
        asynchronous: true
        smooth: true
        fillMode: Image.PreserveAspectCrop
    }
}

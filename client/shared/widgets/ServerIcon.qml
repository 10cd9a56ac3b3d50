import QtQuick
import QtQuick.Window
import Marlune

// A server's icon: the picture at `iconUrl` through the server-icon cache,
// decoded at the shown size in device pixels and cut to `rounding` (a disc by
// default), over the name's first character (upper-cased; "?" for no name)
// on the primary container at 0.4 of the size. The letter shows while the
// picture loads, when it fails and when the address is not an http(s) one.
Rectangle {
    id: icon
    objectName: "serverIcon"
    property string iconUrl
    property string name
    property real size: 48
    property real rounding: size / 2

    width: size
    height: size
    radius: rounding
    color: Theme.colors.primaryContainer

    Text {
        objectName: "serverIconLetter"
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        text: ImageCaches.avatarInitial(icon.name, "?")
        color: Theme.colors.onPrimaryContainer
        font.family: Theme.fontFamily
        font.pixelSize: Math.round(icon.size * 0.4)
        font.weight: Font.DemiBold
    }
    Image {
        id: picture
        objectName: "serverIconImage"
        anchors.fill: parent
        visible: status === Image.Ready
        source: ImageCaches.serverIconSource(icon.iconUrl, icon.size, icon.rounding,
                                             Screen.devicePixelRatio)
        asynchronous: true
        smooth: true
        fillMode: Image.PreserveAspectCrop
    }
}

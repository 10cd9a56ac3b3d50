import QtQuick
import Marlune

// A participant's stream shown in a separate window.
Rectangle {
    id: box
    objectName: "streamPoppedOutPlaceholder"
    property string userId
    property string username
    property bool isLarge: false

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
            name: "view-restore-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "poppedOutText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: CallRules.poppedOutText(box.username)
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: box.isLarge ? 15 : 12
        }
    }
}

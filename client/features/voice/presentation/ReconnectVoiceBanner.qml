import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Offers to rejoin the last voice session after it ended without the user
// leaving; also runs the automatic rejoins the media recovery asks for. It
// takes no space while hidden.
Item {
    id: banner
    objectName: "reconnectVoiceBanner"
    readonly property alias model: bannerModel
    ReconnectBannerModel { id: bannerModel }

    visible: bannerModel.shown
    implicitHeight: visible ? 44 : 0
    implicitWidth: 480

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.secondaryContainer
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 10
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: bannerModel.isCall ? "call-start-symbolic" : "audio-headset-symbolic"
                color: Theme.colors.onSecondaryContainer
            }
            Text {
                objectName: "bannerText"
                Layout.fillWidth: true
                text: bannerModel.text
                elide: Text.ElideRight
                color: Theme.colors.onSecondaryContainer
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            ThemedButton {
                objectName: "reconnectButton"
                kind: "text"
                text: "Reconnect"
                onClicked: bannerModel.reconnect()
            }
            VoiceButton {
                objectName: "dismissBannerButton"
                icon: "window-close-symbolic"
                tip: "Dismiss"
                active: true
                onPressed: bannerModel.dismiss()
            }
        }
    }
}

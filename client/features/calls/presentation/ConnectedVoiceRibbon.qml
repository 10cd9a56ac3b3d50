import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's strip while connected to voice with the call view
// collapsed: a tap returns to the call view; mute and end-call buttons. It
// takes no space otherwise.
Item {
    id: ribbon
    objectName: "connectedVoiceRibbon"
    readonly property alias model: ribbonModel
    ConnectedRibbonModel { id: ribbonModel }

    visible: ribbonModel.shown
    implicitHeight: visible ? 56 : 0

    component RibbonButton: Rectangle {
        id: button
        property string icon
        property string tip
        property color fill
        property color iconColor
        signal pressed()
        width: 36
        height: 36
        radius: 18
        color: fill
        Behavior on color { ColorAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
        ThemeIcon { anchors.centerIn: parent; width: 18; height: 18; name: button.icon; color: button.iconColor }
        // A press hides the tool tip until the pointer leaves the button.
        property bool tipSuppressed: false
        HoverHandler {
            id: hover
            onHoveredChanged: if (!hovered) button.tipSuppressed = false
        }
        ToolTip.delay: 500
        ToolTip.visible: hover.hovered && !button.tipSuppressed
        ToolTip.text: button.tip
        MouseArea {
            anchors.fill: parent
            onPressed: button.tipSuppressed = true
            onClicked: button.pressed()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.primaryContainer
        MouseArea { anchors.fill: parent; onClicked: ribbonModel.expand() }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 10
            ThemeIcon { Layout.preferredWidth: 20; Layout.preferredHeight: 20; name: "audio-volume-high-symbolic"; color: Theme.colors.onPrimaryContainer }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "ribbonTitle"
                    Layout.fillWidth: true
                    text: ribbonModel.title
                    elide: Text.ElideRight
                    color: Theme.colors.onPrimaryContainer
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "ribbonSubtitle"
                    Layout.fillWidth: true
                    text: "Voice connected — tap to return"
                    elide: Text.ElideRight
                    color: Theme.colors.onPrimaryContainer
                    opacity: 0.8
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                }
            }
            RibbonButton {
                objectName: "ribbonMuteButton"
                icon: ribbonModel.muted ? "microphone-disabled-symbolic" : "audio-input-microphone-symbolic"
                tip: ribbonModel.muted ? "Unmute" : "Mute"
                fill: Qt.rgba(Theme.colors.onPrimaryContainer.r, Theme.colors.onPrimaryContainer.g, Theme.colors.onPrimaryContainer.b, 0.12)
                iconColor: Theme.colors.onPrimaryContainer
                onPressed: ribbonModel.toggleMute()
            }
            RibbonButton {
                objectName: "ribbonEndButton"
                icon: "call-stop-symbolic"
                tip: "End call"
                fill: Theme.colors.error
                iconColor: Theme.colors.onError
                onPressed: ribbonModel.endCall()
            }
        }
    }
}

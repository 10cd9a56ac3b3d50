import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A published update, across the top of the desktop home screen: "Update
// Now" hands over to the launcher. "Dismiss" hides it for the life of this
// banner only; it takes no space while hidden.
Rectangle {
    id: banner
    objectName: "UpdateBanner"

    UpdateRef { id: updateRef }
    readonly property UpdateNotifier update: updateRef.notifier
    readonly property bool available: update !== null && update.state.updateAvailable
    property bool dismissed: false

    visible: available && !dismissed
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Theme.colors.primaryContainer

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.outline
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            name: "system_update"
            color: Theme.colors.onPrimaryContainer
        }
        Text {
            objectName: "updateBannerText"
            Layout.fillWidth: true
            text: "Version " + (banner.update !== null ? banner.update.state.version : "")
                  + " is available."
            color: Theme.colors.onPrimaryContainer
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.Wrap
        }
        ThemedButton {
            objectName: "updateNowButton"
            kind: "text"
            text: "Update Now"
            onClicked: banner.update.startUpdate()
        }
        RoundButton {
            objectName: "dismissUpdateButton"
            flat: true
            radius: 14
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            ToolTip.visible: hovered
            ToolTip.text: "Dismiss"
            onClicked: banner.dismissed = true
            contentItem: ThemeIcon {
                implicitWidth: 16
                implicitHeight: 16
                name: "window-close-symbolic"
                color: Theme.colors.onPrimaryContainer
            }
        }
    }
}

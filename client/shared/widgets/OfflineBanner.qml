import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The bar over the shell while the connection is down; no space at all otherwise.
// `offline` follows the connectivity state; Retry asks for a fresh one.
Rectangle {
    id: banner
    objectName: "offlineBanner"
    property bool offline: connectivity.offline
    signal retry()

    OfflineStatus { id: connectivity }

    visible: offline
    Accessible.role: Accessible.AlertMessage
    Accessible.name: offlineText.text
    implicitHeight: offline ? row.implicitHeight + 12 : 0
    height: implicitHeight
    color: Theme.colors.error

    Behavior on color {
        enabled: !Theme.reduceMotion
        ColorAnimation { duration: 300; easing.type: Easing.InOutQuad }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 10
        ThemeIcon {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            name: "wifi-off"
            color: Theme.colors.onError
        }
        Text {
            id: offlineText
            objectName: "offlineBannerText"
            Layout.fillWidth: true
            text: "Connection lost. Reconnecting..."
            color: Theme.colors.onError
            font.family: Theme.fontFamily
            font.pixelSize: Theme.text.bodySmall.font.pixelSize
            font.letterSpacing: Theme.text.bodySmall.font.letterSpacing
            font.weight: 500
        }
        Button {
            id: retryButton
            objectName: "offlineBannerRetry"
            flat: true
            text: "Retry"
            font.family: Theme.fontFamily
            font.weight: 600
            contentItem: Text {
                text: "Retry"
                color: Theme.colors.onError
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: 600
            }
            background: Rectangle { radius: height / 2; color: retryButton.hovered ? Theme.alpha(Theme.colors.onError, 12) : "transparent" }
            onClicked: {
                connectivity.retry()
                banner.retry()
            }
        }
    }
}

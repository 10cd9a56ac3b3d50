import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The in-app toast at the top right of the window: icon tile, title, optional
// body and a close button. A tap on the card runs its action; the close button only closes.
Item {
    id: toast
    objectName: "notificationToast"
    property string icon: "notifications"
    property string title
    property string body
    signal tapped()
    signal closeClicked()

    width: 320
    height: card.implicitHeight
    x: parent ? parent.width - width - 16 : 0
    y: 16
    opacity: 0

    Component.onCompleted: appear.start()

    ParallelAnimation {
        id: appear
        NumberAnimation {
            target: toast; property: "y"; from: 16 - toast.height; to: 16
            duration: Theme.reduceMotion ? 0 : 300; easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: toast; property: "opacity"; from: 0; to: 1
            duration: Theme.reduceMotion ? 0 : 300; easing.type: Easing.OutQuad
        }
    }

    // The card's raised look: a soft shadow below it.
    Rectangle {
        x: card.x
        y: card.y + 4
        width: card.width
        height: card.height
        radius: card.radius
        color: Theme.alpha(Theme.colors.shadow, 30)
    }

    Rectangle {
        id: card
        objectName: "notificationToastCard"
        width: parent.width
        implicitHeight: row.implicitHeight + 24
        radius: 20
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outline

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: toast.tapped()
        }

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 10
                color: Theme.colors.primaryContainer
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: toast.icon
                    color: Theme.colors.onPrimaryContainer
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "notificationToastTitle"
                    Layout.fillWidth: true
                    text: toast.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                }
                Text {
                    objectName: "notificationToastBody"
                    visible: toast.body.length > 0
                    Layout.fillWidth: true
                    text: toast.body
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    color: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodySmall.font
                }
            }
            RoundButton {
                id: closeButton
                objectName: "notificationToastClose"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                flat: true
                radius: 10
                background: Rectangle {
                    radius: 10
                    color: closeButton.hovered ? Theme.alpha(Theme.colors.onSurface, 8) : "transparent"
                }
                contentItem: ThemeIcon { implicitWidth: 16; implicitHeight: 16; name: "close"; color: Theme.colors.onSurfaceVariant }
                onClicked: toast.closeClicked()
            }
        }
    }
}

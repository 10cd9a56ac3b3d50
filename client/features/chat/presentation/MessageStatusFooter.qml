pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The send state of the user's own message: "Sending…", or "Failed to send"
// with Retry and Discard; nothing once sent.
Item {
    id: footer
    objectName: "messageStatusFooter"
    property string status
    signal retryRequested()
    signal discardRequested()

    visible: status === "sending" || status === "failed"
    implicitHeight: visible ? 28 : 0
    implicitWidth: line.implicitWidth

    Row {
        id: line
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        BusyIndicator {
            visible: footer.status === "sending"
            running: visible
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        ThemeIcon {
            visible: footer.status === "failed"
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "error-outline"
            color: Theme.colors.error
        }
        Text {
            objectName: "statusText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.verticalCenter: parent.verticalCenter
            text: footer.status === "failed" ? "Failed to send" : "Sending…"
            color: footer.status === "failed" ? Theme.colors.error : Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
        Repeater {
            model: footer.status === "failed" ? ["Retry", "Discard"] : []
            delegate: AbstractButton {
                id: action
                required property string modelData
                objectName: "footer" + modelData
                Accessible.name: modelData
                // Let go of by the repeater (parent null) once the send is retried.
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                implicitWidth: implicitContentWidth + 12
                implicitHeight: 24
                hoverEnabled: true
                background: Rectangle {
                    radius: 6
                    color: action.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
                }
                contentItem: Text {
                    text: action.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.colors.primary
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: 600
                }
                onClicked: action.modelData === "Retry" ? footer.retryRequested()
                                                        : footer.discardRequested()
            }
        }
    }
}

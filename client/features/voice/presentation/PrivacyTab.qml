import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The voice privacy code and the media-key agreement; on a stage, the notice
// that stage audio is not end-to-end encrypted.
Flickable {
    id: tab
    PrivacyTabModel { id: privacy }
    readonly property alias model: privacy
    clip: true
    contentHeight: column.implicitHeight

    component Muted: Text {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }

    ColumnLayout {
        id: column
        width: tab.width
        spacing: 10

        Rectangle {
            objectName: "privacyBadge"
            Layout.preferredWidth: badgeRow.implicitWidth + 16
            Layout.preferredHeight: 28
            radius: 14
            readonly property bool green: privacy.encryption === 0
            color: green ? Qt.rgba(0.30, 0.69, 0.31, 0.18) : Theme.colors.surfaceContainerHighest
            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                CircularProgress { color: Theme.colors.primary; strokeWidth: 2; visible: privacy.encryption === 1; running: visible; Layout.preferredWidth: 12; Layout.preferredHeight: 12 }
                ThemeIcon {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: privacy.encryption === 0 ? "changes-prevent-symbolic"
                        : privacy.encryption === 1 ? "changes-allow-symbolic" : "channel-insecure-symbolic"
                    color: privacy.encryption === 0 ? "#4CAF50" : Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "privacyBadgeText"
                    text: privacy.badgeText
                    color: privacy.encryption === 0 ? "#4CAF50" : Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }

        // The stage notice.
        Muted {
            objectName: "stageNotice"
            visible: privacy.stage
            text: "This is a Stage channel. Stage audio is relayed in the clear through the Marlune server rather than encrypted end-to-end, so the server (and anyone it admits to the stage) can hear it."
        }
        Muted {
            visible: privacy.stage
            text: "There is no Voice Privacy Code to compare on a Stage call — that check only applies to end-to-end encrypted voice channels and direct calls."
        }

        Muted {
            visible: !privacy.stage
            text: "Only you and the other people in this call can hear each other. No one else — not even Marlune — can listen in."
        }
        Text {
            visible: !privacy.stage
            text: "Voice Privacy Code"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "privacyCodeBox"
            visible: !privacy.stage
            Layout.fillWidth: true
            Layout.preferredHeight: privacy.code.length > 0 ? 72 : 44
            radius: 8
            color: Theme.colors.surfaceContainerHigh
            Text {
                objectName: "privacyCode"
                anchors.centerIn: parent
                text: privacy.code.length > 0 ? privacy.code : privacy.statusLine
                horizontalAlignment: Text.AlignHCenter
                color: Theme.colors.onSurface
                font.family: privacy.code.length > 0 ? "monospace" : Theme.fontFamily
                font.pixelSize: privacy.code.length > 0 ? 18 : 12
            }
            VoiceButton {
                objectName: "copyCodeButton"
                visible: privacy.code.length > 0
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 4
                icon: "edit-copy-symbolic"
                tip: "Copy privacy code"
                active: true
                onPressed: privacy.copyCode()
            }
        }
        Muted {
            visible: !privacy.stage
            text: "A new code is generated whenever people join or leave the call. Compare codes with someone else in the call — if they match, your call is end-to-end encrypted."
        }
        Text {
            visible: !privacy.stage && privacy.inChannel
            text: "MLS Session"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "mlsStatus"
            visible: !privacy.stage && privacy.inChannel
            Layout.fillWidth: true
            Layout.preferredHeight: mlsColumn.implicitHeight + 16
            radius: 8
            readonly property bool warned: privacy.lastWarning.length > 0
            color: warned ? Qt.rgba(1.0, 0.76, 0.03, 0.15) : Theme.colors.surfaceContainerHigh
            ColumnLayout {
                id: mlsColumn
                anchors.fill: parent
                anchors.margins: 8
                RowLayout {
                    Text { text: "Role"; Layout.preferredWidth: 80; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
                    Text { objectName: "mlsRole"; text: privacy.role; color: Theme.colors.onSurface; font.family: "monospace"; font.pixelSize: 12 }
                }
                RowLayout {
                    Text { text: "Epoch"; Layout.preferredWidth: 80; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
                    Text { objectName: "mlsEpoch"; text: privacy.epoch; color: Theme.colors.onSurface; font.family: "monospace"; font.pixelSize: 12 }
                }
                RowLayout {
                    visible: privacy.lastWarning.length > 0
                    Text { text: "Last warning"; Layout.preferredWidth: 80; color: "#FFC107"; font.family: Theme.fontFamily; font.pixelSize: 12 }
                    Text { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: privacy.lastWarning; color: "#FFC107"; font.family: "monospace"; font.pixelSize: 12 }
                }
            }
        }
    }
}

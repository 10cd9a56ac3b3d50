import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A failure in place of content: icon, title, optional message and optional
// Retry (shown only when `retryEnabled`). Full size, or one row when `compact`.
Item {
    id: card
    objectName: "errorCard"
    property string title
    property string message
    property string icon: "error-outline"
    property bool compact: false
    property bool retryEnabled: false
    signal retry()

    implicitWidth: compact ? compactCard.implicitWidth : 400
    implicitHeight: compact ? compactCard.implicitHeight : fullCard.implicitHeight

    Rectangle {
        id: fullCard
        visible: !card.compact
        anchors.centerIn: parent
        width: Math.min(400, card.width > 0 ? card.width : 400)
        implicitHeight: fullColumn.implicitHeight + 48
        radius: 28
        color: Theme.alpha(Theme.colors.errorContainer, 10)
        border.width: 1
        border.color: Theme.alpha(Theme.colors.error, 30)

        ColumnLayout {
            id: fullColumn
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                radius: 16
                color: Theme.colors.errorContainer
                ThemeIcon {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    name: card.icon
                    color: Theme.colors.error
                }
            }
            Text {
                objectName: "errorCardTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: card.title
                color: Theme.text.titleMedium.color
                font: Theme.text.titleMedium.font
            }
            Text {
                objectName: "errorCardMessage"
                visible: card.message.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: card.message
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            ThemedButton {
                objectName: "errorCardRetry"
                visible: card.retryEnabled
                Layout.alignment: Qt.AlignHCenter
                kind: "tonal"
                text: "Retry"
                leadingIcon: "refresh"
                onClicked: card.retry()
            }
        }
    }

    Rectangle {
        id: compactCard
        visible: card.compact
        width: card.width
        implicitWidth: compactRow.implicitWidth + 32
        implicitHeight: compactRow.implicitHeight + 24
        radius: 20
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.alpha(Theme.colors.error, 30)

        RowLayout {
            id: compactRow
            anchors.fill: parent
            anchors.margins: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 12

            ThemeIcon {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                name: card.icon
                color: Theme.colors.error
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "errorCardCompactTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: card.title
                    color: Theme.text.titleSmall.color
                    font: Theme.text.titleSmall.font
                }
                Text {
                    visible: card.message.length > 0
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: card.message
                    color: Theme.colors.onSurfaceVariant
                    font: Theme.text.bodySmall.font
                }
            }
            RoundButton {
                objectName: "errorCardCompactRetry"
                visible: card.retryEnabled
                radius: 10
                ToolTip.visible: hovered
                ToolTip.text: "Retry"
                background: Rectangle { radius: 10; color: Theme.colors.errorContainer }
                contentItem: ThemeIcon { implicitWidth: 20; implicitHeight: 20; name: "refresh"; color: Theme.colors.onErrorContainer }
                onClicked: card.retry()
            }
        }
    }
}

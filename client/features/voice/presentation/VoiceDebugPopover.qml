pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Voice Connection": encryption, ping graph and figures, with the way to the
// debug panel and a copy of the engine's statistics.
Rectangle {
    id: popover
    objectName: "voiceDebugPopover"
    signal debugRequested()

    VoiceDebugModel { id: debug }
    Component.onCompleted: debug.show()

    width: 320
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Theme.colors.surfaceContainerHigh
    border.color: Theme.colors.outlineVariant

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Voice Connection"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            CircularProgress {
                color: Theme.colors.primary
                strokeWidth: 2
                visible: debug.encryption === 1
                running: visible
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
            // Not encrypted: the open lock with its warning mark, which no one
            // takes for a lock (the plain open lock's gap closes at this size).
            ThemeIcon {
                objectName: "encryptionIcon"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: debug.encryption === 0 ? "changes-prevent-symbolic"
                    : debug.encryption === 1 ? "changes-allow-symbolic" : "channel-insecure-symbolic"
                color: debug.encryption === 0 ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "encryptionLabel"
                text: debug.encryptionText
                color: debug.encryption === 0 ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        SparklineGraph {
            objectName: "popoverSparkline"
            visible: debug.pingSamples.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            samples: debug.pingSamples
            lineColor: debug.pingColor
        }
        Repeater {
            model: debug.popover
            delegate: RowLayout {
                id: row
                required property string label
                required property string value
                required property string tone
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: row.label
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
                Text {
                    objectName: "stat:" + row.label
                    text: row.value
                    color: row.tone.length > 0 ? row.tone : Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.colors.outlineVariant }
        RowLayout {
            Layout.fillWidth: true
            ThemedButton {
                objectName: "debugButton"
                kind: "text"
                text: "Debug"
                leadingIcon: "dialog-warning-symbolic"
                onClicked: popover.debugRequested()
            }
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "copyStatsButton"
                kind: "text"
                text: "Copy Stats"
                leadingIcon: "edit-copy-symbolic"
                onClicked: debug.copyStats()
            }
        }
    }
}

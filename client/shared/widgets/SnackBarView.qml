import QtQuick
import QtQuick.Layouts
import Marlune

// The window's snack bar: shows what `SnackBars` is given, floating, for its display time.
Item {
    id: host
    objectName: "snackBarView"
    height: 80

    property int kind: SnackBars.Info
    property string text

    Connections {
        target: SnackBars
        function onShown(kind: int, text: string, durationMs: int) {
            host.kind = kind
            host.text = text
            bar.visible = true
            hideTimer.interval = durationMs
            hideTimer.restart()
        }
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.visible = false
    }

    readonly property color background: kind === SnackBars.Error ? Theme.colors.errorContainer
        : kind === SnackBars.Success ? Theme.colors.primaryContainer : Theme.colors.inverseSurface
    readonly property color foreground: kind === SnackBars.Error ? Theme.colors.onErrorContainer
        : kind === SnackBars.Success ? Theme.colors.onPrimaryContainer : Theme.colors.onInverseSurface

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: Math.max(48, row.implicitHeight + 28)
        radius: 10
        // Container colours are translucent: lay them over the page colour.
        color: Theme.colors.surfaceContainerHigh

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: host.background
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 10

            ThemeIcon {
                visible: host.kind !== SnackBars.Info
                name: host.kind === SnackBars.Error ? "error-outline" : "check-circle-outline"
                color: host.foreground
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Text {
                objectName: "snackBarText"
                Layout.fillWidth: true
                text: host.text
                color: host.foreground
                wrapMode: Text.Wrap
                font: Theme.text.bodyMedium.font
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// A green closed lock once the media keys are agreed; a spinner and an open
// lock before.
Row {
    id: badge
    property bool secured: false
    spacing: 2
    readonly property string tip: secured ? "End-to-end encrypted" : "Securing voice connection…"

    CircularProgress {
        color: Theme.colors.primary
        strokeWidth: 2
        objectName: "securingSpinner"
        visible: !badge.secured
        running: visible
        width: 12
        height: 12
        anchors.verticalCenter: parent.verticalCenter
    }
    ThemeIcon {
        objectName: badge.secured ? "securedLock" : "openLock"
        width: 14
        height: 14
        name: badge.secured ? "changes-prevent-symbolic" : "changes-allow-symbolic"
        color: badge.secured ? "#4CAF50" : Theme.colors.onSurfaceVariant
        anchors.verticalCenter: parent.verticalCenter
    }
    HoverHandler { id: hover }
    ToolTip.delay: 500
    ToolTip.visible: hover.hovered
    ToolTip.text: badge.tip
}

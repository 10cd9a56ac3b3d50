import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The "Voice Debug" panel as a dialog in the middle of the window, made while
// it is open. A file of its own for the same reason as AudioSettingsSheet.
Popup {
    id: dialog
    objectName: "voiceDebugPopup"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // 700 by 600 at most, inside the window.
    width: parent ? Math.min(parent.width - 32, 700) : 700
    height: parent ? Math.min(parent.height - 32, 600) : 600
    modal: true
    padding: 0
    background: Item {}
    contentItem: Loader {
        active: dialog.visible
        sourceComponent: VoiceDebugPanel {}
        onLoaded: (item as VoiceDebugPanel).closeRequested.connect(dialog.close)
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The voice controls' "Audio Settings" bottom sheet; the panel is made while
// the sheet is open. As tall as the panel, at most the window less a margin,
// and scrolled when the panel is taller. A file of its own: the panel's
// component is made by the Loader, outside the context of a file with bound
// components.
Popup {
    id: sheet
    objectName: "audioSettingsSheet"
    parent: T.Overlay.overlay
    width: parent ? Math.min(parent.width, 520) : 520
    height: Math.min(parent ? parent.height - 24 : 640, panel.height)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    padding: 0
    background: Item {}
    Flickable {
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: panel.height
        boundsBehavior: Flickable.StopAtBounds
        Loader {
            id: panel
            width: parent.width
            active: sheet.visible
            sourceComponent: AudioSettingsPanel {}
            onLoaded: (item as AudioSettingsPanel).closeRequested.connect(sheet.close)
        }
    }
}

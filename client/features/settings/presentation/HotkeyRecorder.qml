import QtQuick
import QtQuick.Layouts
import Marlune

// Binds one key: a tap starts recording (and takes the keyboard focus), a
// second tap cancels. While recording, Escape cancels, a modifier alone
// passes on and any other key-down is reported as `recorded(key)`; the host
// stores it and hands it back as `currentKey`. Key repeats, releases, and
// every key while not recording pass on unhandled.
Rectangle {
    id: recorder
    objectName: "HotkeyRecorder"
    property int currentKey: 0
    property bool recording: false
    signal recorded(int key)

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 40
    radius: 10
    color: recording ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerHighest
    activeFocusOnTab: true

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 8
        ThemeIcon {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: recorder.recording ? "input-keyboard-symbolic" : "preferences-desktop-keyboard-symbolic"
            color: recorder.recording ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "hotkeyLabel"
            text: recorder.recording ? "Press a key…  (Esc to cancel)"
                                     : HotkeyForms.label(recorder.currentKey)
            color: recorder.recording ? Theme.colors.primary : Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
    }

    function tap() {
        if (recording) {
            recording = false
        } else {
            recording = true
            forceActiveFocus()
        }
    }
    TapHandler { onTapped: recorder.tap() }

    Keys.onPressed: event => {
        if (!recorder.recording || event.isAutoRepeat)
            return
        const press = HotkeyForms.press(event.key)
        if (press === "pass")
            return
        event.accepted = true
        recorder.recording = false
        if (press === "record")
            recorder.recorded(event.key)
    }
}

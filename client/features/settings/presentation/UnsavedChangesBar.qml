import QtQuick
import QtQuick.Layouts
import Marlune

// The floating bar that offers to save or reset unsaved edits, placed by its
// host at the bottom of a panel (at least 16 pixels from the edges), on the
// inverse surface: `message`, then "Reset" and "Save changes". While `saving`
// both buttons are disabled and the save button shows a spinner. Showing and
// hiding take 150 ms (ease-out cubic): `shown` is in place and opaque, hidden
// is 1.4 times its height lower and transparent, and a hidden bar takes no
// pointer input at all (it is not visible once the slide has ended).
Item {
    id: bar
    property bool shown: false
    property bool saving: false
    property string message: "You have unsaved changes."
    signal save()
    signal reset()

    readonly property real hiddenOffset: 1.4 * height
    implicitHeight: 56
    implicitWidth: row.implicitWidth + 32
    enabled: shown
    visible: shown || slide.running || fade.running
    opacity: shown ? 1 : 0
    transform: Translate { id: shift; y: bar.shown ? 0 : bar.hiddenOffset
        Behavior on y {
            enabled: !Theme.reduceMotion
            NumberAnimation { id: slide; duration: 150; easing.type: Easing.OutCubic }
        }
    }
    Behavior on opacity {
        enabled: !Theme.reduceMotion
        NumberAnimation { id: fade; duration: 150; easing.type: Easing.OutCubic }
    }

    SoftShadow {
        anchors.fill: surface
        radius: surface.radius
        spread: 8
        offsetY: 4
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 16
        color: Theme.colors.inverseSurface
        // Taps on the bar never reach what lies below it.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 10
        spacing: 8
        Text {
            objectName: "unsavedChangesMessage"
            Layout.fillWidth: true
            text: bar.message
            color: Theme.colors.onInverseSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
            elide: Text.ElideRight
        }
        ThemedButton {
            objectName: "resetChangesButton"
            kind: "text"
            text: "Reset"
            enabled: !bar.saving
            onClicked: bar.reset()
        }
        ThemedButton {
            objectName: "saveChangesButton"
            text: bar.saving ? "" : "Save changes"
            busy: bar.saving
            enabled: !bar.saving
            onClicked: bar.save()
        }
    }
}

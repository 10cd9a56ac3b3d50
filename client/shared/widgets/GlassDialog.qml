import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Marlune

// A dialog frame (the security dialogs use it): a fixed-width translucent
// panel with corners of radius 20, a drop shadow and the accent glow, a
// header band with the title, the body and the actions in a row aligned to
// the end.
// `finish(value)` closes with a result; `done(answer)` follows every close
// (`undefined` when closed by a tap outside); with `destroyOnClose` the
// dialog then destroys itself.
Dialog {
    id: dialog
    property alias actions: actionRow.data
    property var answer
    // False once closed or destroyed: late answers touch nothing then.
    property bool live: true
    property bool destroyOnClose: false
    signal done(var result)

    function finish(value: var) {
        answer = value
        close()
    }

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: 360
    padding: 20
    topPadding: 8
    bottomPadding: 8
    font.family: Theme.fontFamily
    T.Overlay.modal: Rectangle { color: Theme.alpha(Theme.colors.scrim, 45) }
    onClosed: {
        live = false
        done(answer)
        if (destroyOnClose)
            destroy()
    }
    Component.onDestruction: live = false

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: 20
        }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Theme.alpha(Theme.colors.surfaceContainerHigh, 97)
            border.width: 1
            border.color: Theme.alpha(Theme.colors.outlineVariant, 60)
            clip: true
            Rectangle {
                anchors.fill: parent
                radius: 20
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.accentGlowTop }
                    GradientStop { position: 0.6; color: "transparent" }
                }
            }
        }
    }

    header: Item {
        implicitHeight: titleText.implicitHeight + 36
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 19
            color: Theme.alpha(Theme.colors.primary, 5)
        }
        Text {
            id: titleText
            objectName: "dialogTitle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            text: dialog.title
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
            wrapMode: Text.Wrap
        }
    }

    footer: Item {
        implicitHeight: actionRow.implicitHeight + 28
        RowLayout {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            layoutDirection: Qt.LeftToRight
        }
    }
}

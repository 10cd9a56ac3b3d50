import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// A modal dialog with the theme's settings: surface container high, radius 28.
// A one-shot dialog made for a single question (`destroyOnClose: true`)
// destroys itself once closed, so no JavaScript closure has to.
Dialog {
    id: dialog
    property bool destroyOnClose: false
    onClosed: if (destroyOnClose) destroy()
    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    padding: 24
    topPadding: 8
    font.family: Theme.fontFamily

    background: Rectangle {
        color: Theme.colors.surfaceContainerHigh
        radius: 28
        border.width: 1
        border.color: Theme.colors.outline
    }

    header: Text {
        objectName: "dialogTitle"
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        bottomPadding: 8
        color: Theme.colors.onSurface
        font: Theme.text.headlineSmall.font
        wrapMode: Text.Wrap
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// "Open this link?": shown by SafeLinks when a link's text names another host.
ThemedDialog {
    id: dialog
    objectName: "linkConfirmDialog"
    title: "Open this link?"
    property string url

    Connections {
        target: SafeLinks
        function onConfirmationRequested(url: string) {
            dialog.url = url
            dialog.open()
        }
    }

    property bool answered: false
    onOpened: answered = false
    onClosed: {
        if (!answered)
            SafeLinks.answer(false)
    }

    function reply(open: bool) {
        answered = true
        SafeLinks.answer(open)
        close()
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "The link text doesn't match where this link actually goes:"
            color: Theme.colors.onSurface
            wrapMode: Text.Wrap
            font: Theme.text.bodyMedium.font
        }
        TextEdit {
            objectName: "linkConfirmUrl"
            Layout.fillWidth: true
            text: dialog.url
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.colors.onSurface
            selectionColor: Theme.colors.primary
            font.family: "monospace"
            font.pixelSize: 13
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "linkConfirmCancel"
            text: "Cancel"
            kind: "text"
            onClicked: dialog.reply(false)
        }
        ThemedButton {
            objectName: "linkConfirmOpen"
            text: "Open link"
            kind: "filled"
            onClicked: dialog.reply(true)
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
        }
    }
}

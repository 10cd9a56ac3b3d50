import QtQuick
import Marlune

// Codes one per line as selectable monospace text in a full-width box.
Rectangle {
    id: box
    property var codes: []
    readonly property string plainText: codes.join("\n")
    implicitHeight: codesText.implicitHeight + 24
    radius: 12
    color: Theme.colors.surfaceContainerHighest
    TextEdit {
        id: codesText
        objectName: "codesText"
        anchors.fill: parent
        anchors.margins: 12
        readOnly: true
        selectByMouse: true
        // Rich text for the line height of 1.8, which plain text editors lack.
        textFormat: TextEdit.RichText
        text: "<div style=\"line-height:180%\">"
            + box.codes.map(code => String(code).replace(/&/g, "&amp;").replace(/</g, "&lt;"))
                  .join("<br>") + "</div>"
        color: Theme.colors.onSurface
        selectionColor: Theme.alpha(Theme.colors.primary, 40)
        font.family: "monospace"
        font.pixelSize: 14
        wrapMode: TextEdit.NoWrap
    }
}

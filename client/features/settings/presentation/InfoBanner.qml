import QtQuick
import QtQuick.Layouts
import Marlune

// A full-width banner: the icon at the top left and the text beside it.
// `variant` "info": the low surface container with an outline border and a
// primary icon; "error": the error container at 30 % with an error border at
// 30 % and an error icon.
Rectangle {
    id: banner
    property string text
    property string iconName: variant === "error" ? "dialog-warning-symbolic"
                                                  : "dialog-information-symbolic"
    property string variant: "info"
    readonly property bool isError: variant === "error"

    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: isError ? Theme.alpha(Theme.colors.errorContainer, 30) : Theme.colors.surfaceContainerLow
    border.width: 1
    border.color: isError ? Theme.alpha(Theme.colors.error, 30) : Theme.colors.outlineVariant

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            name: banner.iconName
            color: banner.isError ? Theme.colors.error : Theme.colors.primary
        }
        Text {
            objectName: "infoBannerText"
            Layout.fillWidth: true
            text: banner.text
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// A banner with an icon and a text; the "info" variant is the neutral one.
Rectangle {
    id: banner
    property string text
    property string iconName: "dialog-information-symbolic"
    property string variant: "info"

    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: variant === "info" ? Theme.colors.surfaceContainerHigh : Theme.alpha(Theme.colors.error, 10)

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
            color: banner.variant === "info" ? Theme.colors.primary : Theme.colors.error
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

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The settings sidebar's footer: "<name> <version>+<build>" ("…" while the
// information is missing) over "linux • <operating-system version>" (cut to
// 30 characters), the second line fainter. A tap copies both lines.
Item {
    id: footer
    property string appName: SettingsScreenForms.appName
    property string appVersion: SettingsScreenForms.appVersion
    property string buildNumber: SettingsScreenForms.buildNumber
    property string osVersion: SettingsScreenForms.osVersion
    readonly property string firstLine: SettingsScreenForms.footerFirstLine(appName, appVersion,
                                                                            buildNumber)
    readonly property string secondLine: SettingsScreenForms.footerSecondLine(osVersion)

    implicitHeight: lines.implicitHeight + 8

    function copy() {
        TextClipboard.setText(firstLine + "\n" + secondLine)
        SnackBars.showInfo("Version info copied", 2000)
    }

    Column {
        id: lines
        x: 10
        y: 4
        width: parent.width - 20
        spacing: 2
        Text {
            objectName: "versionFirstLine"
            width: parent.width
            text: footer.firstLine
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        Text {
            objectName: "versionSecondLine"
            width: parent.width
            text: footer.secondLine
            color: Theme.colors.onSurfaceVariant
            opacity: 0.6
            font.family: Theme.fontFamily
            font.pixelSize: 11
            elide: Text.ElideRight
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: footer.copy() }
    ToolTip.visible: hover.hovered
    ToolTip.text: "Tap to copy version info"
}

import QtQuick
import Marlune

// The signed-in home on a narrow window. It starts the shell's loads one turn
// after it is created; `openSettingsRequested` asks the route's shell to open
// the user settings.
FocusScope {
    id: shell
    objectName: "MobileHomeShell"
    focus: true

    signal openSettingsRequested(string section)

    readonly property MobileShellModel model: shellModel

    MobileShellModel { id: shellModel }

    AmbientBackground { anchors.fill: parent }
}

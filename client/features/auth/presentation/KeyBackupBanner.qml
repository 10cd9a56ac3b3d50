import QtQuick
import QtQuick.Layouts
import Marlune

// Across the top of the home screen while the account's encryption key is
// only on this device (the server does not hold its login wrap yet). Takes
// no space otherwise.
Rectangle {
    id: banner
    objectName: "KeyBackupBanner"

    ProviderRef { id: authRef; name: "authState" }
    readonly property var auth: authRef.object
    readonly property bool pending: auth !== null && auth !== undefined && auth.state !== undefined
        && auth.state.keyBackupPending === true

    visible: pending
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Theme.colors.errorContainer

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.outline
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            name: "dialog-warning-symbolic"
            color: Theme.colors.onErrorContainer
        }
        Text {
            objectName: "keyBackupText"
            Layout.fillWidth: true
            text: "Your encryption key is not backed up yet. Marlune keeps trying; until it "
                + "succeeds, the key stays on this device, also when you sign out."
            color: Theme.colors.onErrorContainer
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.Wrap
        }
    }
}

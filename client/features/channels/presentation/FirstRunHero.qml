import QtQuick
import QtQuick.Layouts
import Marlune

// The content pane of a new user without servers: create, join, or skip.
Item {
    id: hero
    objectName: "firstRunHero"
    signal createServer()
    signal joinWithInvite()
    signal skip()
    // Offered once a join-by-invite dialog is there to open.
    property bool joinOffered: false

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(hero.width - 48, 440)
        spacing: 16

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Welcome to Marlune"
            color: Theme.colors.onSurface
            font: Theme.text.headlineSmall.font
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "You're not in any servers yet. Create your own space, or join an existing one with an invite link."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            ThemedButton {
                objectName: "heroCreateServer"
                text: "Create a server"
                onClicked: hero.createServer()
            }
            ThemedButton {
                objectName: "heroJoinInvite"
                kind: "outlined"
                visible: hero.joinOffered
                text: "Join with an invite"
                onClicked: hero.joinWithInvite()
            }
        }
        ThemedButton {
            objectName: "heroSkip"
            Layout.alignment: Qt.AlignHCenter
            text: "Skip for now"
            kind: "text"
            onClicked: hero.skip()
        }
    }
}

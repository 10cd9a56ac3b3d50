pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Marlune

// The welcome panel of a user without servers: create one, join one with an
// invite, or skip; below, the "Getting started" card until it is dismissed
// for good (hidden until the stored flag is known).
Item {
    id: hero
    objectName: "firstRunHero"
    signal createServer()
    signal joinWithInvite()
    signal skip()

    CoachmarksModel { id: coachmarks }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, panel.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: panel
            width: Math.min(hero.width - 48, 460)
            x: (hero.width - width) / 2
            y: Math.max(32, (parent.height - implicitHeight) / 2)
            spacing: 14

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                radius: 22
                color: Theme.colors.primaryContainer
                Text {
                    anchors.centerIn: parent
                    text: "🚀"
                    font.pixelSize: 34
                }
            }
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
            Item { Layout.preferredHeight: 4 }
            ThemedButton {
                objectName: "heroCreateServer"
                Layout.fillWidth: true
                leadingIcon: "add"
                text: "Create a server"
                onClicked: hero.createServer()
            }
            ThemedButton {
                objectName: "heroJoinInvite"
                Layout.fillWidth: true
                kind: "outlined"
                leadingIcon: "link"
                text: "Join with an invite"
                onClicked: hero.joinWithInvite()
            }
            ThemedButton {
                objectName: "heroSkip"
                Layout.alignment: Qt.AlignHCenter
                text: "Skip for now"
                kind: "text"
                onClicked: hero.skip()
            }
            CoachmarkStrip {
                objectName: "heroCoachmarks"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: coachmarks.state === CoachmarksModel.NotDismissed
                onDismissed: coachmarks.dismiss()
            }
        }
    }

    // The "Getting started" card: a heading with "Got it", then three tips.
    component CoachmarkStrip: Rectangle {
        id: strip
        signal dismissed()
        implicitHeight: tips.implicitHeight + 32
        radius: 20
        color: Theme.colors.surfaceContainer
        border.width: 1
        border.color: Theme.colors.outlineVariant

        ColumnLayout {
            id: tips
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "Getting started"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 600
                }
                ThemedButton {
                    objectName: "heroCoachmarksGotIt"
                    kind: "text"
                    text: "Got it"
                    onClicked: strip.dismissed()
                }
            }
            Tip {
                iconName: "dns"
                title: "Servers live on the left"
                body: "Each icon on the rail is a server. The + opens create / join / browse."
            }
            Tip {
                iconName: "at-sign"
                title: "Mentions glow red"
                body: "A red badge means someone @mentioned you \u2014 open the channel to clear it."
            }
            Tip {
                iconName: "people"
                title: "Add friends from Home"
                body: "The Home button holds your DMs and friend requests."
            }
        }
    }

    component Tip: RowLayout {
        id: tip
        property string iconName
        property string title
        property string body
        Layout.fillWidth: true
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 10
            color: Theme.colors.secondaryContainer
            ThemeIcon {
                anchors.centerIn: parent
                width: 18
                height: 18
                name: tip.iconName
                color: Theme.colors.onSecondaryContainer
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: tip.title
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: tip.body
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// One server of the directory (a delegate of the directory's list model): its icon, name (a globe when public), the
// description on two lines, members and age, and "Join" or "Leave". A tap
// anywhere else opens the details.
Rectangle {
    id: card
    required property string serverId
    required property string name
    required property string description
    required property string iconUrl
    required property bool isPublic
    required property string cardMembers
    required property string sheetMembers
    required property string age
    required property string fullDate
    required property bool joined
    signal opened()
    signal joinAsked()
    signal leaveAsked()

    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: Theme.colors.surfaceContainer

    MouseArea {
        anchors.fill: parent
        onClicked: card.opened()
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        ServerIcon {
            Layout.alignment: Qt.AlignTop
            size: 48
            iconUrl: card.iconUrl
            name: card.name
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "serverCardName"
                    Layout.maximumWidth: parent.width - 18
                    text: card.name
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 700
                    elide: Text.ElideRight
                }
                ThemeIcon {
                    visible: card.isPublic
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: "web-browser-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            Text {
                Layout.fillWidth: true
                visible: card.description !== ""
                text: card.description
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "serverCardFacts"
                Layout.fillWidth: true
                text: card.cardMembers + " \u00B7 Created " + card.age
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        ThemedButton {
            objectName: card.joined ? "serverCardLeave" : "serverCardJoin"
            kind: card.joined ? "outlined" : "filled"
            text: card.joined ? "Leave" : "Join"
            labelColor: card.joined ? Theme.colors.error : "white"
            onClicked: card.joined ? card.leaveAsked() : card.joinAsked()
            background: Rectangle {
                radius: height / 2
                color: card.joined ? "transparent" : "#F5B4BE"
                border.width: card.joined ? 1 : 0
                border.color: Theme.colors.error
            }
        }
    }
}

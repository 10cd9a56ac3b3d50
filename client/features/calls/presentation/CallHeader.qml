import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The call view's header: the title, the running duration, the participant
// count and, on the desktop, the chat button; the layout and minimise buttons.
Rectangle {
    id: header
    objectName: "callHeader"
    property string title
    property int participantCount: 0
    property bool touch: false
    property CallViewModel model: null

    implicitHeight: 56
    color: Theme.colors.surfaceContainer

    CallDurationClock { id: clock }

    component HeaderButton: ToolButton {
        id: button
        property string iconName
        property string tip
        property bool highlighted2: false
        implicitWidth: 36
        implicitHeight: 36
        ToolTip.visible: hovered
        ToolTip.text: tip
        background: Rectangle {
            radius: 8
            color: button.highlighted2 ? Theme.colors.primaryContainer
                 : button.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
        }
        contentItem: Item {
            ThemeIcon {
                anchors.centerIn: parent
                width: 20
                height: 20
                name: button.iconName
                color: button.highlighted2 ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 10
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            name: "call"
            color: Theme.colors.primary
        }
        Text {
            objectName: "callTitle"
            Layout.fillWidth: true
            text: header.title
            elide: Text.ElideRight
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: 600
            HoverHandler { id: titleHover }
            ToolTip.visible: titleHover.hovered
            ToolTip.text: header.title
        }
        Rectangle {
            Layout.preferredHeight: 28
            Layout.preferredWidth: durationRow.implicitWidth + 16
            radius: 14
            color: Theme.colors.surfaceContainerHigh
            Row {
                id: durationRow
                anchors.centerIn: parent
                spacing: 6
                ThemeIcon {
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "alarm-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "callDuration"
                    text: clock.text
                    color: Theme.colors.onSurface
                    // Equal-width digits, so the chip does not jitter every second.
                    font.family: "monospace"
                    font.pixelSize: 13
                }
            }
        }
        Rectangle {
            objectName: "callParticipantChip"
            visible: !header.touch && header.participantCount > 0
            Layout.preferredHeight: 28
            Layout.preferredWidth: countRow.implicitWidth + 16
            radius: 14
            color: Theme.colors.surfaceContainerHigh
            Row {
                id: countRow
                anchors.centerIn: parent
                spacing: 6
                ThemeIcon {
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "people"
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "callParticipantCount"
                    text: String(header.participantCount)
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
        }
        HeaderButton {
            objectName: "callChatButton"
            visible: !header.touch
            readonly property bool open: header.model !== null && header.model.showChatSidebar
            tip: open ? "Hide Chat" : "Show Chat"
            iconName: open ? "chat_bubble" : "chat-bubble-outline"
            highlighted2: open
            onClicked: if (header.model !== null) header.model.toggleChatSidebar()
        }
        HeaderButton {
            objectName: "callLayoutButton"
            readonly property bool speaker: header.model !== null && header.model.speakerViewEnabled
            tip: speaker ? "Grid View" : "Speaker View"
            iconName: speaker ? "view-grid-symbolic" : "view-dual-symbolic"
            highlighted2: speaker
            onClicked: if (header.model !== null) header.model.toggleSpeakerView()
        }
        HeaderButton {
            objectName: "callMinimizeButton"
            tip: "Minimize"
            iconName: "view-restore-symbolic"
            onClicked: if (header.model !== null) header.model.collapse()
        }
    }
}

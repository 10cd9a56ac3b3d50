import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The user settings page: a sidebar of sections and the selected section's
// panel. `section` is "myAccount" (the default) or "security"; Escape or the
// close button ends the page with `finished()`.
Rectangle {
    id: screen
    objectName: "UserSettingsScreen"
    color: Theme.colors.surfaceContainerLowest
    focus: true

    property string section: "myAccount"
    readonly property string sectionLabel: section === "security" ? "Security" : "My Account"
    signal finished()

    Keys.onEscapePressed: finished()

    // One sidebar entry: the section's icon and label, tinted while selected.
    component SectionItem: ItemDelegate {
        id: entry
        property string label
        property string iconName
        property bool selected
        Layout.fillWidth: true
        implicitHeight: 40
        leftPadding: 10
        background: Rectangle {
            radius: 10
            color: entry.selected ? Theme.alpha(Theme.colors.primaryContainer, 50)
                : entry.hovered ? Theme.alpha(Theme.colors.onSurface, 5) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            ThemeIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                name: entry.iconName
                color: entry.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            Text {
                Layout.fillWidth: true
                text: entry.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: entry.selected ? 600 : 400
                elide: Text.ElideRight
            }
        }
    }
    Component.onCompleted: forceActiveFocus()

    Rectangle {
        id: sidebar
        objectName: "settingsSidebar"
        width: 240
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.alpha(Theme.colors.surfaceContainer, 92)

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.colors.outlineVariant
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            anchors.topMargin: 20
            spacing: 4
            Text {
                Layout.leftMargin: 10
                Layout.bottomMargin: 4
                text: "USER SETTINGS"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 600
                font.letterSpacing: 0.6
            }
            SectionItem {
                objectName: "myAccountSectionItem"
                label: "My Account"
                iconName: "avatar-default-symbolic"
                selected: screen.section === "myAccount"
                onClicked: screen.section = "myAccount"
            }
            SectionItem {
                objectName: "securitySectionItem"
                label: "Security"
                iconName: "security-high-symbolic"
                selected: screen.section === "security"
                onClicked: screen.section = "security"
            }
            Item { Layout.fillHeight: true }
        }
    }

    Item {
        id: content
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        RowLayout {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 24
            anchors.rightMargin: 12
            height: 64
            Text {
                objectName: "settingsSectionTitle"
                Layout.fillWidth: true
                text: screen.sectionLabel
                color: Theme.colors.onSurface
                font: Theme.text.headlineSmall.font
                elide: Text.ElideRight
            }
            RoundButton {
                objectName: "closeSettingsButton"
                flat: true
                radius: 20
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                ToolTip.visible: hovered
                ToolTip.text: "Close (ESC)"
                onClicked: screen.finished()
                contentItem: ThemeIcon {
                    implicitWidth: 20
                    implicitHeight: 20
                    name: "window-close-symbolic"
                    color: Theme.colors.onSurface
                }
            }
        }

        Loader {
            id: panelLoader
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            sourceComponent: screen.section === "security" ? securityPanel : profilePanel
            onLoaded: {
                item.opacity = 0
                fadeIn.target = item
                fadeIn.restart()
            }
        }
        NumberAnimation {
            id: fadeIn
            property: "opacity"
            from: 0
            to: 1
            duration: Theme.reduceMotion ? 0 : 150
        }
    }

    Connections {
        target: panelLoader.item
        ignoreUnknownSignals: true
        function onAccountDeleted() { screen.finished() }
    }
    Component { id: profilePanel; ProfileSettingsPanel {} }
    Component { id: securityPanel; SecuritySettingsPanel {} }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Create Channel": a type chosen in a segmented row and a name of at most
// 64 characters whose hint and icon follow the type. "Create" or Enter sends
// the sanitised name and the type word through `created` and closes; a
// visually empty name sends nothing.
ThemedDialog {
    id: dialog
    objectName: "CreateChannelDialog"
    title: "Create Channel"
    width: Math.min(448, (parent ? parent.width : 448) - 48)
    property string channelType: "text"
    signal created(string name, string channelType)

    function submit() {
        if (SafeLinks.isVisuallyEmpty(nameField.text))
            return
        created(SafeLinks.sanitizeName(nameField.text), channelType)
        close()
    }

    onOpened: nameField.focusField()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12

        Text {
            text: "Channel Type"
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 600
        }
        // A segmented control: one row of grouped buttons, one chosen.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: segments.implicitHeight
            radius: 20
            color: "transparent"
            border.width: 1
            border.color: Theme.colors.outline
            clip: true
            RowLayout {
                id: segments
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: ListModel {
                        ListElement { word: "text"; label: "Text" }
                        ListElement { word: "voice"; label: "Voice" }
                        ListElement { word: "stage"; label: "Stage" }
                        ListElement { word: "forum"; label: "Forum" }
                    }
                    delegate: AbstractButton {
                        id: segment
                        required property string word
                        required property string label
                        required property int index
                        objectName: "channelType_" + word
                        Layout.fillWidth: true
                        implicitHeight: 40
                        checked: dialog.channelType === word
                        onClicked: dialog.channelType = word
                        background: Rectangle {
                            color: segment.checked ? Theme.colors.secondaryContainer : "transparent"
                            Rectangle {
                                visible: segment.index > 0
                                width: 1
                                height: parent.height
                                color: Theme.colors.outline
                            }
                        }
                        contentItem: Item {
                            implicitWidth: children[0].implicitWidth
                            implicitHeight: children[0].implicitHeight
                            Row {
                                anchors.centerIn: parent
                                spacing: 6
                                ThemeIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 16
                                    height: 16
                                    name: HomeForms.channelTypeIcon(segment.word)
                                    color: Theme.colors.onSurface
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: segment.label
                                    color: Theme.colors.onSurface
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                    font.weight: 600
                                }
                            }
                        }
                    }
                }
            }
        }
        AuthTextField {
            id: nameField
            objectName: "channelNameField"
            Layout.fillWidth: true
            label: "Channel Name"
            maximumLength: 64
            iconName: HomeForms.channelTypeIcon(dialog.channelType)
            onAccepted: dialog.submit()
            Binding {
                target: nameField.input
                property: "placeholderText"
                value: HomeForms.channelNameHint(dialog.channelType)
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "createChannelCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "createChannelSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Create"
            onClicked: dialog.submit()
        }
    }
}

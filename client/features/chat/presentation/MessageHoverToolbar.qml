pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The buttons over a hovered message's top-right corner: Add reaction,
// Reply, Edit (when the user may edit) and More. Fades over 120 ms; while
// faded out it takes no input and is not drawn. The buttons are made the
// first time it shows (most messages of a list are never hovered), each in
// its place at once.
Rectangle {
    id: toolbar
    objectName: "messageHoverToolbar"
    property bool shown: false
    property bool canEdit: false
    signal addReactionRequested()
    signal replyRequested()
    signal editRequested()
    signal moreRequested()

    opacity: shown ? 1 : 0
    enabled: shown
    visible: shown || opacity > 0
    // Shown once: the buttons stay for the fade-out and the next hover.
    property bool used: false
    onShownChanged: if (shown) used = true
    Behavior on opacity { NumberAnimation { duration: 120 } }
    implicitWidth: buttons.implicitWidth + 8
    implicitHeight: 36
    radius: 8
    color: Theme.colors.surfaceContainerHigh
    border.width: 1
    border.color: Theme.colors.outlineVariant

    // Placed by hand rather than by a Row, which leaves hidden items unplaced.
    Item {
        id: buttons
        anchors.centerIn: parent
        readonly property int step: 32  // a button and the 2 px between
        implicitWidth: (toolbar.canEdit ? 4 : 3) * step - 2
        implicitHeight: 30
        Repeater {
            model: !toolbar.used ? 0 : [
                { key: "react", label: "Add reaction", icon: "face-smile-symbolic" },
                { key: "reply", label: "Reply", icon: "mail-reply-sender-symbolic" },
                { key: "edit", label: "Edit", icon: "edit" },
                { key: "more", label: "More", icon: "more" }
            ]
            delegate: AbstractButton {
                id: button
                required property var modelData
                required property int index
                objectName: "toolbar_" + modelData.key
                visible: modelData.key !== "edit" || toolbar.canEdit
                x: (index > 2 && !toolbar.canEdit ? index - 1 : index) * buttons.step
                implicitWidth: 30
                implicitHeight: 30
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: modelData.label
                Accessible.name: modelData.label
                background: Rectangle {
                    radius: 6
                    color: button.pressed ? Theme.colors.surfaceContainerHighest
                                          : (button.hovered ? Theme.colors.surfaceContainer : "transparent")
                }
                contentItem: Item {
                    ThemeIcon {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        name: button.modelData.icon
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                onClicked: {
                    switch (modelData.key) {
                    case "react": toolbar.addReactionRequested(); break
                    case "reply": toolbar.replyRequested(); break
                    case "edit": toolbar.editRequested(); break
                    default: toolbar.moreRequested()
                    }
                }
            }
        }
    }
}

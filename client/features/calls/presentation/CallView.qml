import QtQuick
import QtQuick.Layouts
import Marlune

// The full-size view of a voice channel or direct call: the header, the video
// area with, on the desktop, the chat sidebar, and the controls bar, which on
// the desktop hides 3 s after the pointer last moved (Control+H toggles it).
// The settings button asks the host through `settingsRequested`.
FocusScope {
    id: view
    objectName: "callView"
    property string channelId
    property string channelName
    property string channelType
    // Off where the host draws its own background (the phone-layout page).
    property bool opaque: true
    readonly property bool touch: CallRules.useTouchCallLayout(Window.width)
    readonly property CallViewModel model: callModel
    signal settingsRequested()

    CallViewModel { id: callModel; channelName: view.channelName }
    ControlsAutoHide { id: autoHide }
    readonly property bool controlsShown: touch || autoHide.shown

    Component.onCompleted: forceActiveFocus()
    Keys.onPressed: (event) => {
        if (!view.touch && event.key === Qt.Key_H && (event.modifiers & Qt.ControlModifier)) {
            autoHide.toggle()
            event.accepted = true
        }
    }
    HoverHandler {
        enabled: !view.touch
        onPointChanged: autoHide.pointerMoved()
    }

    Rectangle {
        anchors.fill: parent
        visible: view.opaque
        color: Theme.colors.surfaceContainerLowest
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        CallHeader {
            Layout.fillWidth: true
            title: callModel.title
            participantCount: callModel.participantCount
            touch: view.touch
            model: callModel
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            CallVideoArea {
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: callModel
                touch: view.touch
            }
            Item {
                id: sidebar
                objectName: "callChatSidebar"
                visible: !view.touch && (callModel.showChatSidebar || width > 0)
                Layout.fillHeight: true
                Layout.preferredWidth: !view.touch && callModel.showChatSidebar ? 360 : 0
                Behavior on Layout.preferredWidth {
                    NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
                }
                clip: true
                Rectangle {
                    width: 1
                    height: parent.height
                    color: Theme.colors.outlineVariant
                    visible: view.channelId.length > 0
                }
                Loader {
                    id: chatHost
                    objectName: "callChatPanelHost"
                    x: 1
                    width: 359
                    height: parent.height
                    active: callModel.showChatSidebar && view.channelId.length > 0
                            && view.channelType !== "forum"
                    sourceComponent: ChatPanel { showHeader: true }
                }
                Binding {
                    target: chatHost.item
                    property: "channelId"
                    value: view.channelId
                    when: chatHost.status === Loader.Ready
                }
                Loader {
                    id: forumHost
                    objectName: "callForumHost"
                    x: 1
                    width: 359
                    height: parent.height
                    active: callModel.showChatSidebar && view.channelType === "forum"
                            && view.channelId.length > 0
                    sourceComponent: ForumHostScreen {}
                }
                Binding {
                    target: forumHost.item
                    property: "channelId"
                    value: view.channelId
                    when: forumHost.status === Loader.Ready
                }
            }
        }
        Item {
            id: controlsSlot
            Layout.fillWidth: true
            Layout.preferredHeight: controls.implicitHeight
            clip: true
            CallControlsBar {
                id: controls
                width: parent.width
                height: implicitHeight
                model: callModel
                y: view.controlsShown ? 0 : height
                opacity: view.controlsShown ? 1 : 0
                enabled: view.controlsShown
                Behavior on y { NumberAnimation { duration: 200 } }
                Behavior on opacity { NumberAnimation { duration: 200 } }
                onToggleVideoRequested: ScreenSharing.toggleVideo()
                onStartScreenShareRequested: ScreenSharing.pickAndStartScreenShare(view)
                onStopScreenShareRequested: ScreenSharing.stopScreenShare()
                onSettingsRequested: view.settingsRequested()
                HoverHandler {
                    onHoveredChanged: hovered ? autoHide.pointerEnteredBar() : autoHide.pointerLeftBar()
                }
            }
        }
    }
}

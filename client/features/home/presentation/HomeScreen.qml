import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The signed-in home on a wide window: under the offline banner, the
// 72-pixel server rail, the channel column with its resize handle and the
// content pane. `model` holds the decisions and the column's width.
FocusScope {
    id: screen
    objectName: "HomeScreen"
    focus: true

    readonly property HomeScreenModel model: homeModel
    readonly property ServersNotifier servers: serversRef.notifier
    readonly property string selectedServerId: servers ? servers.state.selectedServerId : ""
    // The create-server dialog, under the window's content item; the created
    // server is listed and selected.
    function showCreateServerOnly(): CreateServerDialog {
        const dialog = createServerDialog.createObject(EncryptionViews.hostFor(screen),
                                                       {destroyOnClose: true}) as CreateServerDialog
        dialog.created.connect((name, description, isPublic) => {
            if (screen.servers !== null)
                screen.servers.createServer(name, description, isPublic)
        })
        dialog.open()
        return dialog
    }

    ServersRef { id: serversRef }
    FirstRunHeroRef { id: heroRef }

    HomeScreenModel {
        id: homeModel
        serverSelected: screen.servers !== null && screen.servers.state.hasSelection
        selectedServerListed: screen.servers !== null && screen.servers.state.selectedServerListed
        selectedServerName: screen.servers ? screen.servers.state.selectedServerName : ""
        serverCount: screen.servers ? screen.servers.state.count : 0
        serversLoading: screen.servers !== null && screen.servers.state.isLoading
        serversError: screen.servers !== null && screen.servers.state.hasError
        firstRunHeroDismissed: heroRef.notifier !== null && heroRef.notifier.state
    }

    Component.onCompleted: forceActiveFocus()

    OfflineBannerWrapper {
        anchors.fill: parent

        RowLayout {
            anchors.fill: parent
            spacing: 0

            // The server rail.
            Rectangle {
                objectName: "serverRail"
                Layout.preferredWidth: 72
                Layout.fillHeight: true
                color: Theme.alpha(Theme.colors.surfaceContainerLowest, 70)

                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Theme.colors.outlineVariant
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.rightMargin: 1
                    spacing: 0

                    Item { Layout.preferredHeight: 12 }
                    ServerRailItem {
                        objectName: "railHome"
                        Layout.fillWidth: true
                        icon: "home"
                        label: "Home"
                        selected: !homeModel.serverSelected
                        onTapped: screen.servers.selectServer("")
                    }
                    Item { Layout.preferredHeight: 12 }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        Layout.preferredHeight: 1
                        color: Theme.colors.outlineVariant
                    }
                    Item { Layout.preferredHeight: 12 }
                    Item {
                        objectName: "railBodyHost"
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        ServerListSkeleton {
                            width: parent.width
                            visible: homeModel.railBody === HomeScreenModel.RailSkeleton
                        }
                        ServerRailBody {
                            anchors.fill: parent
                            visible: homeModel.railBody === HomeScreenModel.RailServers
                            selectedServerId: screen.selectedServerId
                            onServerTapped: serverId => screen.servers.selectServer(serverId)
                        }
                        Column {
                            objectName: "railRetry"
                            visible: homeModel.railBody === HomeScreenModel.RailRetry
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 8
                            ThemeIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 28
                                height: 28
                                name: "cloud-off"
                                color: Theme.colors.error
                            }
                            RoundButton {
                                objectName: "railRetryButton"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 40
                                height: 40
                                flat: true
                                contentItem: ThemeIcon { name: "refresh"; color: Theme.colors.onSurfaceVariant }
                                ToolTip.visible: hovered
                                ToolTip.text: "Retry loading servers"
                                onClicked: screen.servers.loadServers()
                            }
                        }
                    }
                    ServerRailItem {
                        objectName: "railCreateOrJoin"
                        Layout.fillWidth: true
                        icon: "add"
                        label: "Create or Join Server"
                        actionStyle: true
                        onTapped: screen.showCreateServerOnly()
                    }
                    Item { Layout.preferredHeight: 12 }
                }
            }

            // The channel column.
            Rectangle {
                objectName: "channelColumn"
                Layout.preferredWidth: homeModel.sidebarWidth
                Layout.fillHeight: true
                color: Theme.alpha(Theme.colors.surfaceContainerLow, 80)

                ChannelColumn {
                    anchors.fill: parent
                    title: homeModel.columnTitle
                    homeSelected: !homeModel.serverSelected
                }
            }

            // The handle: a one-pixel line, dragged with a wider grip.
            Rectangle {
                objectName: "sidebarHandle"
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.colors.outlineVariant

                Item {
                    anchors.centerIn: parent
                    width: 9
                    height: parent.height
                    HoverHandler { cursorShape: Qt.SplitHCursor }
                    DragHandler {
                        id: handleDrag
                        objectName: "sidebarDrag"
                        target: null
                        xAxis.enabled: true
                        yAxis.enabled: false
                        cursorShape: Qt.SplitHCursor
                        // The translation already applied to the width.
                        property real applied: 0
                        onActiveChanged: {
                            if (active)
                                applied = 0
                            else
                                homeModel.endSidebarDrag()
                        }
                        onTranslationChanged: {
                            if (!active)
                                return
                            homeModel.dragSidebar(translation.x - applied)
                            applied = translation.x
                        }
                    }
                }
            }

            // The content pane: one view at a time, as the model decides.
            Item {
                objectName: "contentPane"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Item {
                    objectName: "noChannelSelected"
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.NoChannel
                    Column {
                        anchors.centerIn: parent
                        spacing: 16
                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 80
                            height: 80
                            SoftShadow { anchors.fill: parent; radius: 28 }
                            Rectangle {
                                anchors.fill: parent
                                radius: 28
                                color: Theme.colors.surfaceContainerHigh
                                ThemeIcon {
                                    anchors.centerIn: parent
                                    width: 36
                                    height: 36
                                    name: "chat-bubble-outline"
                                    color: Theme.colors.primary
                                }
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Select a channel"
                            color: Theme.colors.onSurface
                            font: Theme.text.headlineSmall.font
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Choose a channel from the sidebar to start chatting"
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                    }
                }
                FriendsPanel {
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.Friends
                }
                FirstRunHero {
                    anchors.fill: parent
                    visible: homeModel.contentPane === HomeScreenModel.FirstRunHero
                    onCreateServer: screen.showCreateServerOnly()
                    onSkip: heroRef.notifier.dismiss()
                }
            }
        }
    }

    Component {
        id: createServerDialog
        CreateServerDialog {}
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The public server directory: search (Enter sends the text as typed),
// pages of 20 added from 80 % of the scroll extent, cards with join and
// leave, and a details sheet. Opened on a settings page route; `finished()`
// on back.
Rectangle {
    id: screen
    objectName: "ServerDiscoveryScreen"
    color: Theme.colors.surfaceContainerLowest

    property bool shown: true
    signal finished()

    Component.onCompleted: directory.search("")
    Component.onDestruction: shown = false
    Keys.onEscapePressed: finished()

    DiscoveryModel { id: directory }

    function handleJoin(serverId: string) {
        directory.join(serverId).then(ok => {
            if (!screen.shown)
                return
            if (ok === true)
                SnackBars.showSuccess("Joined server!")
            else
                SnackBars.showComposedError("Failed to join server")
        })
    }
    function handleLeave(serverId: string) {
        directory.leave(serverId).then(ok => {
            if (!screen.shown)
                return
            if (ok === true)
                SnackBars.showSuccess("Left server")
            else
                SnackBars.showComposedError("Failed to leave server")
        })
    }
    function openSheet(row: var): ServerDetailSheet {
        const sheet = sheetComponent.createObject(EncryptionViews.hostFor(screen), {
            destroyOnClose: true, server: row
        }) as ServerDetailSheet
        sheet.joinAsked.connect(id => screen.handleJoin(id))
        sheet.leaveAsked.connect(id => screen.handleLeave(id))
        sheet.open()
        return sheet
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Discover Servers"
        leadingIcon: "back"
        leadingName: "backButton"
        onLeadingClicked: screen.finished()
        RoundButton {
            objectName: "refreshDirectory"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            radius: 20
            width: 40
            height: 40
            onClicked: directory.refresh()
            contentItem: ThemeIcon { name: "refresh"; color: Theme.colors.onSurface }
        }
    }

    ColumnLayout {
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 10

        TextField {
            id: searchField
            objectName: "directorySearch"
            Layout.fillWidth: true
            placeholderText: "Search servers..."
            leftPadding: 40
            rightPadding: 40
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 15
            onAccepted: directory.search(text)
            background: Rectangle {
                radius: 12
                color: Theme.colors.surfaceContainerHigh
                ThemeIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    name: "system-search-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            ToolButton {
                objectName: "clearSearch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: searchField.text !== ""
                onClicked: {
                    searchField.text = ""
                    directory.clearSearch()
                }
                contentItem: ThemeIcon { name: "close"; color: Theme.colors.onSurfaceVariant }
            }
        }

        Text {
            objectName: "directoryCount"
            text: directory.countText
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: 700
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            CircularProgress {
                objectName: "directoryLoading"
                anchors.centerIn: parent
                visible: directory.isLoading && directory.count === 0
                color: Theme.colors.primary
            }
            ColumnLayout {
                objectName: "directoryError"
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 32)
                visible: directory.hasError && !(directory.isLoading && directory.count === 0)
                spacing: 10
                ThemeIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    name: "error-outline"
                    color: Theme.colors.error
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Failed to load servers"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: 600
                }
                Text {
                    objectName: "directoryErrorText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: directory.error
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                ThemedButton {
                    objectName: "directoryRetry"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "outlined"
                    text: "Retry"
                    onClicked: directory.refresh()
                }
            }
            ColumnLayout {
                objectName: "directoryEmpty"
                anchors.centerIn: parent
                visible: !directory.hasError && !directory.isLoading && directory.count === 0
                spacing: 6
                ThemeIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    name: "find-location-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "directoryEmptyTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: searchField.text !== "" ? "No servers found" : "No public servers yet"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: 600
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: searchField.text !== "" ? "Try a different search term"
                                                  : "Be the first to create a public server!"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }

            ListView {
                id: list
                objectName: "directoryList"
                anchors.fill: parent
                visible: !directory.hasError && directory.count > 0
                clip: true
                spacing: 8
                model: directory.servers
                onContentYChanged: directory.scrolled(contentY - originY, Math.max(0, contentHeight - height))
                onDragEnded: if (contentY - originY < -64) directory.refresh()
                // Room below the last card for the page being loaded.
                bottomMargin: directory.isLoading ? 56 : 0
                delegate: ServerDirectoryCard {
                    id: card
                    objectName: "serverCard_" + card.serverId
                    width: ListView.view.width
                    onOpened: screen.openSheet({serverId: card.serverId, name: card.name,
                                                description: card.description, iconUrl: card.iconUrl,
                                                isPublic: card.isPublic, sheetMembers: card.sheetMembers,
                                                fullDate: card.fullDate, joined: card.joined})
                    onJoinAsked: screen.handleJoin(card.serverId)
                    onLeaveAsked: screen.handleLeave(card.serverId)
                }
            }
            // The next page being loaded, under the last card. (A list footer
            // cannot hold it: this Qt refuses to create a bound component as
            // a view's footer.)
            CircularProgress {
                objectName: "directoryLoadingMore"
                anchors.horizontalCenter: list.horizontalCenter
                anchors.bottom: list.bottom
                anchors.bottomMargin: 14
                visible: list.visible && directory.isLoading
                color: Theme.colors.primary
            }
        }
    }

    Component { id: sheetComponent; ServerDetailSheet {} }
}

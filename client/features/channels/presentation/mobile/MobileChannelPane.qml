pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The narrow layout's Home tab. With no server selected: the "Direct
// Messages" bar, the encryption banner, the friends shortcut and the direct
// messages; with one: the banner, the server's header card (when the server
// is listed) and its channels. `friendsRequested` asks the shell for the
// friends page.
Item {
    id: pane
    objectName: "mobileChannelPane"
    signal friendsRequested()

    ServersRef { id: serversRef }
    CryptoStateRef { id: cryptoRef }
    FriendRequestCountRef { id: requestsRef }
    LegacyBackupPrompt { id: backupPrompt }

    readonly property ServersNotifier servers: serversRef.notifier
    readonly property bool serverSelected: servers !== null && servers.state.hasSelection
    readonly property int banner: cryptoRef.notifier === null ? RailForms.NoBanner
        : RailForms.cryptoBanner(cryptoRef.notifier.state.isReady, cryptoRef.notifier.state.hasError,
                                 cryptoRef.notifier.state.error,
                                 cryptoRef.notifier.state.requiresKeyRecovery)

    // Always draggable, even with short content; the list scrolls inside.
    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: height
        boundsBehavior: Flickable.DragOverBounds
        flickableDirection: Flickable.VerticalFlick

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                objectName: "mobileDmBar"
                visible: !pane.serverSelected
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                color: Theme.colors.surface
                z: 1
                Text {
                    anchors.fill: parent
                    leftPadding: 20
                    verticalAlignment: Text.AlignVCenter
                    text: "Direct Messages"
                    elide: Text.ElideRight
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.weight: 600
                }
            }

            // The encryption banner: hidden once encryption is ready.
            Rectangle {
                id: bannerBox
                objectName: "mobileCryptoBanner"
                visible: pane.banner !== RailForms.NoBanner
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.bottomMargin: 0
                implicitHeight: bannerRow.implicitHeight + 20
                radius: 14
                readonly property bool failed: pane.banner === RailForms.Failed
                color: failed ? Theme.colors.errorContainer : Theme.colors.secondaryContainer
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 10
                    anchors.leftMargin: 14
                    spacing: 10
                    ThemeIcon {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        name: "lock"
                        color: bannerText.color
                    }
                    Text {
                        id: bannerText
                        objectName: "mobileCryptoBannerText"
                        Layout.fillWidth: true
                        text: RailForms.cryptoBannerText(pane.banner, cryptoRef.notifier ? cryptoRef.notifier.state.error : "")
                        wrapMode: Text.Wrap
                        color: bannerBox.failed ? Theme.colors.onErrorContainer : Theme.colors.onSecondaryContainer
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                    ThemedButton {
                        objectName: "mobileCryptoUnlock"
                        visible: RailForms.cryptoBannerOffersUnlock(pane.banner)
                        kind: "text"
                        text: "Unlock"
                        onClicked: backupPrompt.openE2ePassphraseFlow(pane)
                    }
                }
            }

            // The friends shortcut.
            ItemDelegate {
                objectName: "mobileFriendsShortcut"
                visible: !pane.serverSelected
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.bottomMargin: 4
                Layout.preferredHeight: 56
                background: Rectangle {
                    radius: 16
                    color: Theme.colors.surfaceContainerHigh
                }
                contentItem: RowLayout {
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 18
                        color: Theme.colors.primary
                        ThemeIcon {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            name: "people"
                            color: Theme.colors.onPrimary
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Friends"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: 600
                    }
                    CountBadge {
                        objectName: "mobileFriendsBadge"
                        count: requestsRef.notifier !== null ? requestsRef.notifier.state : 0
                    }
                }
                onClicked: pane.friendsRequested()
            }

            // The selected server's header card.
            Rectangle {
                objectName: "mobileServerHeader"
                visible: pane.servers !== null && pane.servers.state.selectedServerListed
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.bottomMargin: 4
                Layout.preferredHeight: 72
                radius: 18
                color: Theme.colors.surfaceContainerHigh
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        radius: 14
                        color: Theme.colors.primaryContainer
                        readonly property string iconUrl: pane.servers ? pane.servers.state.selectedServerIconUrl : ""
                        Image {
                            id: headerImage
                            anchors.fill: parent
                            visible: SafeLinks.isValidImageUrl(parent.iconUrl) && status === Image.Ready
                            source: SafeLinks.isValidImageUrl(parent.iconUrl)
                                    ? ImageCaches.serverIconSource(parent.iconUrl, 48, 14, 2) : ""
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                        Text {
                            objectName: "mobileServerHeaderLetter"
                            visible: !headerImage.visible
                            anchors.centerIn: parent
                            text: RailForms.grapheme(pane.servers ? pane.servers.state.selectedServerName : "")
                            color: Theme.colors.onPrimaryContainer
                            font.family: Theme.fontFamily
                            font.pixelSize: 20
                            font.weight: 700
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "mobileServerHeaderName"
                            Layout.fillWidth: true
                            text: pane.servers ? pane.servers.state.selectedServerName : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                            font.weight: 700
                        }
                        Text {
                            objectName: "mobileServerHeaderMembers"
                            Layout.fillWidth: true
                            text: RailForms.memberCountText(pane.servers ? pane.servers.state.selectedServerMemberCount : 0)
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                }
            }

            ChannelList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                serverId: pane.servers ? pane.servers.state.selectedServerId : ""
            }
        }
    }
}

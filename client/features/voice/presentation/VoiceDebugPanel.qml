pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Voice Debug": transport, outbound and incoming figures and the privacy tab.
Rectangle {
    id: panel
    objectName: "voiceDebugPanel"
    signal closeRequested()
    property alias currentTab: tabs.currentIndex

    VoiceDebugModel { id: debug }
    Component.onCompleted: debug.show()

    implicitWidth: 700
    implicitHeight: 600
    radius: 12
    color: Theme.colors.surfaceContainer
    border.color: Theme.colors.outlineVariant

    component DebugTab: TabButton {
        id: tabButton
        contentItem: Text {
            text: tabButton.text
            horizontalAlignment: Text.AlignHCenter
            color: tabButton.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: tabButton.checked ? Font.DemiBold : Font.Normal
        }
        background: Rectangle {
            color: "transparent"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 2
                visible: tabButton.checked
                color: Theme.colors.primary
            }
        }
    }

    component SectionHeader: Text {
        color: Theme.colors.primary
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        topPadding: 8
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            ThemeIcon { Layout.preferredWidth: 20; Layout.preferredHeight: 20; name: "dialog-warning-symbolic"; color: Theme.colors.primary }
            Text {
                Layout.fillWidth: true
                text: "Voice Debug"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            VoiceButton {
                objectName: "closeDebugButton"
                icon: "window-close-symbolic"
                tip: "Close"
                active: true
                onPressed: panel.closeRequested()
            }
        }
        TabBar {
            id: tabs
            objectName: "debugTabs"
            Layout.fillWidth: true
            background: Rectangle { color: Theme.colors.surfaceContainerHigh; radius: 8 }
            DebugTab { text: "Transport" }
            DebugTab { text: "Outbound" }
            DebugTab { text: "Incoming" }
            DebugTab { text: "Privacy" }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            Flickable {
                objectName: "transportTab"
                clip: true
                contentHeight: transportColumn.implicitHeight
                ColumnLayout {
                    id: transportColumn
                    width: parent.width
                    SectionHeader { text: "Ping" }
                    VoiceGraphStat {
                        Layout.fillWidth: true
                        label: "Ping"
                        value: debug.pingText
                        samples: debug.pingSamples
                        lineColor: debug.pingColor
                    }
                    VoiceStatsGrid { Layout.fillWidth: true; rows: debug.transport }
                    SectionHeader { text: "Packets Sent / sec" }
                    VoiceGraphStat { Layout.fillWidth: true; label: "Packets/s"; value: debug.packetsText; samples: debug.packetsSamples }
                    SectionHeader { text: "Bytes Sent / sec" }
                    VoiceGraphStat { Layout.fillWidth: true; label: "Bytes/s"; value: debug.bytesText; samples: debug.bytesSamples }
                }
            }
            Flickable {
                objectName: "outboundTab"
                clip: true
                contentHeight: outboundColumn.implicitHeight
                ColumnLayout {
                    id: outboundColumn
                    width: parent.width
                    SectionHeader { text: "Audio" }
                    VoiceStatsGrid { Layout.fillWidth: true; rows: debug.outbound }
                    SectionHeader { text: "Audio Level" }
                    VoiceGraphStat { Layout.fillWidth: true; label: "Level"; value: debug.levelText; samples: debug.levelSamples; lineColor: "#4CAF50" }
                    SectionHeader { text: "Processing" }
                    VoiceStatsGrid { Layout.fillWidth: true; rows: debug.processing }
                }
            }
            Item {
                objectName: "incomingTab"
                Text {
                    objectName: "noIncoming"
                    anchors.centerIn: parent
                    visible: debug.incoming.count === 0
                    text: "No incoming streams"
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                ListView {
                    anchors.fill: parent
                    visible: debug.incoming.count > 0
                    clip: true
                    spacing: 6
                    model: debug.incoming
                    delegate: Rectangle {
                        id: card
                        required property string shortId
                        required property string mos
                        required property string mosColor
                        required property bool lossWarning
                        required property string summary
                        required property var entries
                        property bool expanded: false
                        width: ListView.view.width
                        height: cardColumn.implicitHeight + 16
                        radius: 8
                        color: Theme.colors.surfaceContainerHigh
                        ColumnLayout {
                            id: cardColumn
                            anchors.fill: parent
                            anchors.margins: 8
                            RowLayout {
                                Layout.fillWidth: true
                                Text { text: card.shortId; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 13 }
                                Item { Layout.fillWidth: true }
                                Text { visible: card.mos.length > 0; text: card.mos; color: card.mosColor; font.family: Theme.fontFamily; font.pixelSize: 12 }
                                ThemeIcon { visible: card.lossWarning; Layout.preferredWidth: 16; Layout.preferredHeight: 16; name: "dialog-warning-symbolic"; color: "#FF9800" }
                                Text { text: card.summary; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
                            }
                            Flow {
                                visible: card.expanded
                                Layout.fillWidth: true
                                spacing: 8
                                Repeater {
                                    model: card.entries
                                    delegate: Item {
                                        id: cell
                                        required property var modelData
                                        width: 200
                                        height: 20
                                        Text { anchors.left: parent.left; text: cell.modelData.label; color: Theme.colors.onSurfaceVariant; font.family: Theme.fontFamily; font.pixelSize: 12 }
                                        Text { anchors.right: parent.right; text: cell.modelData.value; color: Theme.colors.onSurface; font.family: Theme.fontFamily; font.pixelSize: 12 }
                                    }
                                }
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: card.expanded = !card.expanded }
                    }
                }
            }
            PrivacyTab { objectName: "privacyTab" }
        }
    }
}

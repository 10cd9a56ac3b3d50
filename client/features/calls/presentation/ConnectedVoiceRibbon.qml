import QtQuick
import QtQuick.Layouts
import Marlune

// The narrow layout's strip while connected to voice with the call view
// collapsed; a tap expands the call view. It takes no space otherwise.
Item {
    id: ribbon
    objectName: "connectedVoiceRibbon"
    property bool connected: false
    property string channelName

    CallViewRef { id: callViewRef }
    readonly property bool shown: connected && callViewRef.notifier !== null
                                  && !callViewRef.notifier.state.isExpanded
    visible: shown
    implicitHeight: shown ? 44 : 0

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.primaryContainer
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            ThemeIcon { Layout.preferredWidth: 18; Layout.preferredHeight: 18; name: "headphones"; color: Theme.colors.onPrimaryContainer }
            Text {
                Layout.fillWidth: true
                text: ribbon.channelName
                elide: Text.ElideRight
                color: Theme.colors.onPrimaryContainer
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
        TapHandler { onTapped: if (callViewRef.notifier !== null) callViewRef.notifier.expand() }
    }
}

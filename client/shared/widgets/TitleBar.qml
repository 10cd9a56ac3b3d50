import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A page's title bar with an optional leading button (close or back).
Rectangle {
    id: bar
    property string title
    property string leadingIcon
    property string leadingName
    property bool leadingEnabled: true
    signal leadingClicked()

    implicitHeight: 56
    color: Theme.colors.surfaceContainer

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 16
        spacing: 8
        RoundButton {
            objectName: bar.leadingName
            visible: bar.leadingIcon.length > 0
            enabled: bar.leadingEnabled
            opacity: enabled ? 1 : 0.4
            flat: true
            radius: 20
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            onClicked: bar.leadingClicked()
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: bar.leadingIcon
                color: Theme.colors.onSurface
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: bar.leadingIcon.length > 0 ? 0 : 8
            text: bar.title
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
            elide: Text.ElideRight
        }
    }
}

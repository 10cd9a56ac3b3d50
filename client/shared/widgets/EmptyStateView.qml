import QtQuick
import QtQuick.Layouts
import Marlune

// A list without entries: icon tile, title, message and an optional action.
Item {
    id: view
    objectName: "emptyStateView"
    property string icon
    property string title
    property string message
    property Component action: null

    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(view.width, 360)
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            radius: 28
            color: Theme.colors.tertiaryContainer
            ThemeIcon {
                anchors.centerIn: parent
                width: 36
                height: 36
                name: view.icon
                color: Theme.colors.tertiary
            }
        }
        Text {
            objectName: "emptyStateTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: view.title
            color: Theme.text.titleMedium.color
            font: Theme.text.titleMedium.font
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            objectName: "emptyStateMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: view.message
            color: Theme.alpha(Theme.colors.onSurfaceVariant, 62)
            font: Theme.text.bodyMedium.font
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        Loader {
            Layout.alignment: Qt.AlignHCenter
            active: view.action !== null
            visible: active
            sourceComponent: view.action
        }
    }
}

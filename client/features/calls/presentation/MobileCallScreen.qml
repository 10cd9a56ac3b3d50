import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The phone-layout call page: a bar whose back button closes the page.
Page {
    id: page
    objectName: "mobileCallScreen"
    signal backRequested()

    background: Rectangle { color: Theme.colors.surfaceContainerLowest }
    header: ToolBar {
        background: Rectangle { color: Theme.colors.surfaceContainer }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "mobileCallBack"
                contentItem: ThemeIcon { name: "back"; color: Theme.colors.onSurface }
                onClicked: page.backRequested()
            }
            Text {
                Layout.fillWidth: true
                text: "Call"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 600
            }
        }
    }
}

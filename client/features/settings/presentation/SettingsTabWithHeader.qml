import QtQuick
import QtQuick.Layouts
import Marlune

// A tab whose body has no header of its own: the title in the large title
// style with the optional header action at its right, at most 648 pixels
// wide and centred at the top; 16 pixels below, the body fills the rest.
Item {
    id: frame
    property string title
    property string headerActionLabel
    property bool headerActionEnabled: false
    default property alias body: bodyHolder.data
    signal headerAction()

    RowLayout {
        id: titleRow
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(648, frame.width - 48)
        Text {
            objectName: "tabTitle"
            Layout.fillWidth: true
            text: frame.title
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
        }
        ServerHeaderAction {
            objectName: "tabHeaderAction"
            visible: frame.headerActionLabel.length > 0
            text: frame.headerActionLabel
            hasAction: frame.headerActionEnabled
            onClicked: frame.headerAction()
        }
    }
    Item {
        id: bodyHolder
        anchors.top: titleRow.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}

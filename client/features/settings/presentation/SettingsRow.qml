import QtQuick
import QtQuick.Layouts
import Marlune

// A list row: leading icon, title over description, and a trailing control
// (a chevron by default); the whole row reacts to a tap when `tappable`.
Item {
    id: row
    property string iconName
    property color iconColor: Theme.colors.primary
    property string title
    property string description
    property bool chevron: true
    property int titleWeight: 500
    property color descriptionColor: Theme.colors.onSurfaceVariant
    property bool tappable: true
    default property alias trailing: trailingSlot.data
    signal clicked()

    Layout.fillWidth: true
    implicitHeight: layout.implicitHeight + 20
    opacity: enabled ? 1 : 0.5

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.colors.onSurface
        opacity: !row.tappable ? 0 : tap.pressed ? 0.10 : hover.hovered ? 0.05 : 0
    }
    HoverHandler { id: hover; enabled: row.tappable }
    TapHandler {
        id: tap
        enabled: row.tappable
        onTapped: row.clicked()
    }

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 14
        ThemeIcon {
            objectName: row.objectName.length > 0 ? row.objectName + "Icon" : ""
            visible: row.iconName.length > 0
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            name: row.iconName
            color: row.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: row.titleWeight
                elide: Text.ElideRight
            }
            Text {
                objectName: row.objectName.length > 0 ? row.objectName + "Description" : ""
                Layout.fillWidth: true
                visible: row.description.length > 0
                text: row.description
                color: row.descriptionColor
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            visible: children.length > 0
        }
        ThemeIcon {
            visible: row.chevron
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: "go-next-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
    }
}

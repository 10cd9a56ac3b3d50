import QtQuick
import QtQuick.Layouts
import Marlune

// A settings card: the low surface container with a thin outline and corners
// of radius 20 that clip its content; the icon (primary) and title as its
// header and its rows below, stretched to the card's width, with the
// `childrenPadding` space around them. With `dividers` and at least two shown
// rows, a 1-pixel line indented 16 on both sides separates consecutive rows.
// `rows` are the card's rows, for readers that inspect them.
Rectangle {
    id: card
    property string iconName
    // Drawn in place of the named icon when set (20 x 20).
    property Component iconComponent: null
    property string title
    property bool dividers: true
    property int rowSpacing: 0
    property real childrenPadding: 0
    property real childrenTopPadding: childrenPadding
    property real childrenBottomPadding: childrenPadding
    property real childrenSidePadding: childrenPadding
    default property alias rows: rowColumn.data
    readonly property int dividerCount: dividerOffsets.length

    implicitHeight: layout.implicitHeight + 24
    radius: 20
    clip: true
    color: Theme.colors.surfaceContainerLow
    border.width: 1
    border.color: Theme.alpha(Theme.colors.outlineVariant, 70)

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.topMargin: 4
            spacing: 10
            ThemeIcon {
                visible: card.iconComponent === null && card.iconName.length > 0
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: card.iconName
                color: Theme.colors.primary
            }
            Loader {
                active: card.iconComponent !== null
                visible: active
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                sourceComponent: card.iconComponent
            }
            Text {
                objectName: "settingsCardTitle"
                Layout.fillWidth: true
                text: card.title
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: Theme.text.titleMedium.font.pixelSize
                font.weight: 600
                elide: Text.ElideRight
            }
        }

        ColumnLayout {
            id: rowColumn
            Layout.fillWidth: true
            Layout.topMargin: card.childrenTopPadding
            Layout.bottomMargin: card.childrenBottomPadding
            Layout.leftMargin: card.childrenSidePadding
            Layout.rightMargin: card.childrenSidePadding
            spacing: card.rowSpacing
        }
    }

    // Dividers between consecutive shown rows, halfway into the spacing above each row.
    readonly property var dividerOffsets: {
        if (!dividers)
            return []
        const shown = rowColumn.visibleChildren
        const offsets = []
        for (let i = 1; i < shown.length; ++i)
            offsets.push(layout.y + rowColumn.y + shown[i].y - rowSpacing / 2)
        return offsets
    }
    Repeater {
        model: card.dividerOffsets
        delegate: Rectangle {
            required property real modelData
            objectName: "settingsCardDivider"
            x: 16
            width: (parent ? parent.width : 32) - 32
            height: 1
            y: modelData
            color: Theme.colors.outlineVariant
            opacity: 0.6
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Marlune

// The layout of the key pages: a centred scrollable column at most
// `maxWidth` wide with a 48-pixel icon in the primary colour, a title, an
// explanatory text and the page's controls.
Rectangle {
    id: page
    property string iconName
    property string title
    property string body
    property int maxWidth: 420
    default property alias controls: column.data

    color: Theme.colors.surfaceContainerLowest

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 96)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(page.maxWidth, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - implicitHeight) / 2
            spacing: 16

            ThemeIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                name: page.iconName
                color: Theme.colors.primary
            }
            Text {
                objectName: "pageTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.title
                color: Theme.colors.onSurface
                font: Theme.text.headlineSmall.font
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "pageBody"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: page.body
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
                lineHeight: 1.3
                wrapMode: Text.Wrap
            }
        }
    }
}

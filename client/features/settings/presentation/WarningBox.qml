import QtQuick
import QtQuick.Layouts
import Marlune

// A warning in the error-container colours with a warning icon.
Rectangle {
    id: box
    property string text
    property int fontSize: 13
    implicitHeight: row.implicitHeight + 24
    radius: 12
    color: Theme.colors.errorContainer
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        ThemeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            name: "dialog-warning-symbolic"
            color: Theme.colors.onErrorContainer
        }
        Text {
            objectName: "warningText"
            Layout.fillWidth: true
            text: box.text
            color: Theme.colors.onErrorContainer
            font.family: Theme.fontFamily
            font.pixelSize: box.fontSize
            wrapMode: Text.Wrap
        }
    }
}

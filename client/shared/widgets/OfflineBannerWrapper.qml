import QtQuick
import QtQuick.Layouts
import Marlune

// The offline banner on top, the content filling the rest.
Item {
    id: wrapper
    default property alias content: holder.data
    property alias offline: banner.offline
    signal retry()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        OfflineBanner {
            id: banner
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            onRetry: wrapper.retry()
        }
        Item {
            id: holder
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}

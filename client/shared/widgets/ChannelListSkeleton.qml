import QtQuick
import QtQuick.Layouts

// The channel list's first load: 8 placeholder rows.
Column {
    objectName: "channelListSkeleton"
    topPadding: 8
    bottomPadding: 8
    Repeater {
        model: 8
        Item {
            required property int index
            width: parent ? parent.width : 240
            height: 36
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                spacing: 12
                Item { Layout.preferredWidth: 0 }
                ShimmerBox { Layout.preferredWidth: 20; Layout.preferredHeight: 20; radius: 4 }
                ShimmerLine { Layout.fillWidth: true; Layout.preferredHeight: 14 }
            }
        }
    }
}

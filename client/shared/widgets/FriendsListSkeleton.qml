import QtQuick
import QtQuick.Layouts

// The friends panel's first load: 6 placeholder rows.
Column {
    objectName: "friendsListSkeleton"
    topPadding: 8
    bottomPadding: 8
    Repeater {
        model: 6
        Item {
            width: parent ? parent.width : 320
            height: 56
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 0
                ShimmerBox { Layout.preferredWidth: 40; Layout.preferredHeight: 40; radius: 20 }
                Item { Layout.preferredWidth: 16 }
                Column {
                    Layout.fillWidth: true
                    spacing: 6
                    ShimmerLine { width: 120; height: 14 }
                    ShimmerLine { width: 80; height: 11 }
                }
                Item { Layout.preferredWidth: 12 }
                ShimmerBox { Layout.preferredWidth: 40; Layout.preferredHeight: 40; radius: 10 }
            }
        }
    }
}

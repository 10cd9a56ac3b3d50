import QtQuick

// The server rail's first load: 5 placeholder icons.
Column {
    objectName: "serverListSkeleton"
    topPadding: 8
    bottomPadding: 8
    spacing: 12
    Repeater {
        model: 5
        Item {
            width: parent ? parent.width : 72
            height: 48
            ShimmerBox { anchors.horizontalCenter: parent.horizontalCenter; width: 48; height: 48; radius: 20 }
        }
    }
}

import QtQuick

// The message area's first load: 10 rows, a header row every third.
Column {
    objectName: "chatMessagesSkeleton"
    topPadding: 16
    bottomPadding: 16
    Repeater {
        model: 10
        Item {
            id: row
            required property int index
            readonly property bool header: index % 3 === 0
            width: parent ? parent.width : 400
            height: content.implicitHeight + (header ? 16 : 4)
            Row {
                id: content
                x: 16
                y: row.header ? 16 : 4
                spacing: 12
                Item {
                    width: 40
                    height: 40
                    ShimmerCircle { visible: row.header }
                }
                Column {
                    spacing: 4
                    Row {
                        visible: row.header
                        spacing: 8
                        ShimmerLine { width: 100; height: 14 }
                        ShimmerLine { width: 60; height: 12 }
                    }
                    ShimmerLine { width: row.header ? 250 : 300; height: 16 }
                    ShimmerLine { visible: row.header; width: 150; height: 16 }
                }
            }
        }
    }
}

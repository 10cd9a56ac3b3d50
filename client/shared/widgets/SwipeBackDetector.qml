import QtQuick
import QtQuick.Controls.Basic

// Closes the page on a swipe to the right: a drag of `distanceThreshold` or
// more, or a release at `velocityThreshold` px/s or more rightwards, goes back
// one page of `navigator` when it can. Taps and clicks reach the content.
Item {
    id: detector
    default property alias content: holder.data
    property StackView navigator: null
    property real distanceThreshold: 100
    property real velocityThreshold: 500
    property real distance: 0

    function shouldGoBack(dragged: real, velocity: real): bool {
        return dragged >= distanceThreshold || velocity >= velocityThreshold
    }

    function finish(velocity: real) {
        if (shouldGoBack(distance, velocity) && navigator !== null && navigator.depth > 1)
            navigator.pop()
        distance = 0
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    DragHandler {
        id: drag
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        property real startX: 0
        onActiveChanged: {
            if (active) {
                startX = centroid.scenePosition.x
                detector.distance = 0
            } else {
                detector.finish(centroid.velocity.x)
            }
        }
        onCentroidChanged: {
            if (active)
                detector.distance = centroid.scenePosition.x - startX
        }
        onCanceled: detector.distance = 0
    }
}

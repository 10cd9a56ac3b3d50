import QtQuick
import Marlune

// A placeholder shape with a band of light moving across it: the gradient
// (surface container highest, high at 50 %, highest) with stops t - 0.3, t and
// t + 0.3, t easing from -2 to 2 over `duration`. Stops while the application
// is hidden or suspended.
Rectangle {
    id: shimmer
    objectName: "shimmer"
    property int duration: 1500
    // "leftToRight", "rightToLeft", "topToBottom" or "bottomToTop"
    property string direction: "leftToRight"
    property real t: -2

    readonly property bool horizontal: direction === "leftToRight" || direction === "rightToLeft"
    readonly property bool reversed: direction === "rightToLeft" || direction === "bottomToTop"
    readonly property color base: Theme.colors.surfaceContainerHighest
    readonly property color highlight: Theme.alpha(Theme.colors.surfaceContainerHigh, 50)
    readonly property bool appShown: AppVisibility.shown
    readonly property alias running: animation.running

    function stop(position: real): real {
        const p = Math.max(0, Math.min(1, position))
        return reversed ? 1 - p : p
    }

    color: base
    gradient: Gradient {
        orientation: shimmer.horizontal ? Gradient.Horizontal : Gradient.Vertical
        GradientStop { position: shimmer.stop(shimmer.t - 0.3); color: shimmer.base }
        GradientStop { position: shimmer.stop(shimmer.t); color: shimmer.highlight }
        GradientStop { position: shimmer.stop(shimmer.t + 0.3); color: shimmer.base }
    }

    NumberAnimation {
        id: animation
        target: shimmer
        property: "t"
        from: -2
        to: 2
        duration: shimmer.duration
        easing.type: Easing.InOutQuad
        loops: Animation.Infinite
        running: shimmer.appShown && shimmer.visible
    }
}

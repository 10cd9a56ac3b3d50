import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The route of every full-window settings page: an opaque page over the
// whole window that fades in while scaling from 1.1 to 1.0 over 220 ms
// (cubic (0.16, 1.0, 0.3, 1.0)) and goes the same way back over 160 ms
// (ease-in cubic); with reduced motion it is shown and removed at once.
// The page is made from `page` with `pageProperties` when the route is
// created; its `finished(...)` signal closes the route, which then reports
// `done(answer)` and, with `destroyOnClose`, destroys itself.
//   const route = routeComponent.createObject(EncryptionViews.hostFor(view),
//       {page: screenComponent, pageProperties: {serverId: id}, destroyOnClose: true})
//   route.open()
Popup {
    id: route
    objectName: "settingsPageRoute"
    property Component page
    property var pageProperties: ({})
    property var answer
    property Item item: null
    property bool destroyOnClose: false
    signal done(var result)

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    // The page decides on Escape (only while nothing is above it).
    closePolicy: Popup.NoAutoClose
    T.Overlay.modal: Item {}

    Component.onCompleted: {
        if (page !== null) {
            const made = page.createObject(route.contentItem, pageProperties) as Item
            if (made !== null) {
                made.anchors.fill = route.contentItem
                made.focus = true
            }
            item = made
        }
    }
    onClosed: {
        done(answer)
        if (destroyOnClose)
            destroy()
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"; from: 0; to: 1; duration: Theme.reduceMotion ? 0 : 220
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.16, 1.0, 0.3, 1.0, 1, 1]
        }
        NumberAnimation {
            property: "scale"; from: 1.1; to: 1; duration: Theme.reduceMotion ? 0 : 220
            easing.type: Easing.BezierSpline; easing.bezierCurve: [0.16, 1.0, 0.3, 1.0, 1, 1]
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"; from: 1; to: 0; duration: Theme.reduceMotion ? 0 : 160
            easing.type: Easing.InCubic
        }
        NumberAnimation {
            property: "scale"; from: 1; to: 1.1; duration: Theme.reduceMotion ? 0 : 160
            easing.type: Easing.InCubic
        }
    }

    background: Rectangle { color: Theme.colors.surfaceContainerLowest }

    contentItem: FocusScope {
        focus: true
    }
    Connections {
        target: route.item
        ignoreUnknownSignals: true
        function onFinished(value) {
            route.answer = value
            route.close()
        }
    }
}

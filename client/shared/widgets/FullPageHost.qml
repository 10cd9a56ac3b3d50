import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// A page opened over the whole window, fading and scaling in. The page is
// made from `page`; its `finished(...)` signal closes the host, which then
// reports `done(answer)` (`undefined` when the page finished without one) and,
// with `destroyOnClose`, destroys itself.
Popup {
    id: host
    property Component page
    property var answer
    readonly property alias item: loader.item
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
    closePolicy: Popup.NoAutoClose
    onClosed: {
        done(answer)
        if (destroyOnClose)
            destroy()
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.reduceMotion ? 0 : 250 }
        NumberAnimation {
            property: "scale"; from: 0.96; to: 1; duration: Theme.reduceMotion ? 0 : 250
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.reduceMotion ? 0 : 150 }
    }

    background: Rectangle { color: Theme.colors.surfaceContainerLowest }

    Loader {
        id: loader
        width: host.availableWidth
        height: host.availableHeight
        sourceComponent: host.page
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onFinished(value) {
            host.answer = value
            host.close()
        }
    }
}

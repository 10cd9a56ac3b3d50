import QtQuick
import Marlune

// A button that runs an asynchronous action and shows a spinner while it runs.
// `asyncAction` is a function returning a Promise-like object (anything with
// `then`) or nothing; without an action the button is disabled. A press
// while loading does nothing. A failure clears loading and reaches
// `failed`; the button itself shows no error.
ThemedButton {
    id: button
    property var asyncAction: null
    property bool loading: false
    signal failed(var error)

    enabled: asyncAction !== null && !loading
    busy: loading
    busyColor: kind === "filled" ? Theme.colors.onPrimary
        : kind === "tonal" ? Theme.colors.onSecondaryContainer : Theme.colors.primary

    onClicked: LoadingRunner.run(button)
}

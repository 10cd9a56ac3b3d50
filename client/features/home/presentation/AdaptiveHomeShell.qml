import Marlune

// Route "/": the home shell.
RouteView {
    objectName: "AdaptiveHomeShell"
    heading: "Home"
}

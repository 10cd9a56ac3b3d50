import Marlune

// Route "/login".
RouteView {
    objectName: "LoginScreen"
    heading: "Sign in"
}

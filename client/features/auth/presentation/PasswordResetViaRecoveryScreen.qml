import Marlune

// Route "/forgot-password".
RouteView {
    objectName: "PasswordResetViaRecoveryScreen"
    heading: "Reset password"
}

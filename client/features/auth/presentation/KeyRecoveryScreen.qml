import Marlune

// Route "/recover-keys". `recovered` after a successful recovery,
// `skipConfirmed` after the user confirmed skipping it.
RouteView {
    objectName: "KeyRecoveryScreen"
    heading: "Recover your keys"

    signal recovered()
    signal skipConfirmed()
}

import Marlune

// Route "/extra-password".
RouteView {
    objectName: "ExtraPasswordPromptScreen"
    heading: "Extra password"
}

import Marlune

// "Connection Error" with its own icon.
ErrorCard {
    objectName: "NetworkErrorCard"
    title: "Connection Error"
    icon: "wifi-off"
}

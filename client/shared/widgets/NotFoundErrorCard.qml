import Marlune

// "Not Found" with its own icon.
ErrorCard {
    objectName: "NotFoundErrorCard"
    title: "Not Found"
    icon: "search-off"
}

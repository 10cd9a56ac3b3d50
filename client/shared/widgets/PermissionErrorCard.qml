import Marlune

// "Permission Denied" with its own icon.
ErrorCard {
    objectName: "PermissionErrorCard"
    title: "Permission Denied"
    icon: "lock"
}

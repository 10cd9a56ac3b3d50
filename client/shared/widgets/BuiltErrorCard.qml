import QtQuick
import Marlune

// The card for a raw error, chosen by ErrorTexts.buildErrorCard: the network,
// permission and not-found variants, else an ErrorCard with `title`.
ErrorCard {
    id: built
    property string error
    property string operation
    readonly property var choice: ErrorTexts.buildErrorCard(built.cardTitle, error, operation)
    property string cardTitle

    objectName: "builtErrorCard"
    title: choice.title
    message: choice.message
    icon: choice.icon
    readonly property string kind: choice.kind
}

import QtQuick
import Marlune

// The action button at the right of a tab's title: filled, a plus icon of 16
// points and the label at 13 points. Without an action (`hasAction` false)
// it is disabled.
ThemedButton {
    id: action
    property bool hasAction: true
    enabled: hasAction
    leadingIcon: "list-add-symbolic"
    font.pixelSize: 13
    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
}

import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The friends panel's "Calls" tab: the user's past calls page by page, loaded
// again from the first page whenever the panel is made; the next page comes
// when the list is scrolled to within 200 pixels of its end. (Not a bound
// component file: Qt 6.4's ListView cannot make a footer bound to it.)
Item {
    id: panel
    objectName: "callHistoryPanel"

    CallHistoryRef { id: historyRef }
    readonly property CallHistoryNotifier history: historyRef.notifier
    readonly property bool loading: history !== null && history.state.isLoading
    readonly property bool hasMore: history !== null && history.state.hasMore
    readonly property int count: history !== null ? history.state.count : 0
    readonly property string error: history !== null ? history.state.error : ""
    readonly property bool failed: history !== null && history.state.hasError

    // Loads once the panel is built.
    Timer {
        interval: 0
        running: true
        onTriggered: panel.reload()
    }
    function reload() {
        if (panel.history !== null)
            panel.history.reload()
    }
    function moreIfNearEnd() {
        if (panel.history === null || list.contentHeight <= 0)
            return
        if (list.contentY + list.height >= list.contentHeight - 200)
            panel.history.fetchMore()
    }

    CircularProgress {
        objectName: "callHistoryLoading"
        visible: panel.loading && panel.count === 0
        anchors.centerIn: parent
        width: 32
        height: 32
        color: Theme.colors.primary
    }

    BuiltErrorCard {
        objectName: "callHistoryError"
        visible: !panel.loading && panel.failed && panel.count === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 400)
        cardTitle: "Failed to load call history"
        error: panel.error
        operation: "load_call_history"
        retryEnabled: true
        onRetry: panel.reload()
    }

    EmptyStateView {
        objectName: "callHistoryEmpty"
        visible: !panel.loading && !panel.failed && panel.count === 0
        anchors.fill: parent
        icon: "call"
        title: "No calls yet"
        message: "Your call history will appear here."
    }

    ListView {
        id: list
        objectName: "callHistoryList"
        visible: panel.count > 0
        anchors.fill: parent
        clip: true
        reuseItems: true
        model: panel.history !== null ? panel.history.rows : null
        onContentYChanged: panel.moreIfNearEnd()
        delegate: CallHistoryTile {
            required name
            required timeAgo
            required outcome
            required missed
            width: ListView.view.width
        }
        // The end row reads the history itself: it is made outside this file's scope.
        footer: Item {
            id: end
            CallHistoryRef { id: endRef }
            readonly property bool more: endRef.notifier !== null && endRef.notifier.state.hasMore
            width: ListView.view.width
            height: end.more ? 56 : 0
            CircularProgress {
                objectName: "callHistoryMore"
                visible: end.more
                anchors.centerIn: parent
                width: 24
                height: 24
                color: Theme.colors.primary
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }
}

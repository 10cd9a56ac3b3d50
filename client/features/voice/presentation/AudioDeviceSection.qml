pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Marlune

// The device lists as a section: a small ring while they load, the compact
// error card with its retry on failure, else its children (which read
// `devices`, null without the audio engine).
Item {
    id: section
    required property var notifier
    default property alias content: holder.data
    readonly property var devices: notifier !== null ? notifier.value : null
    readonly property bool loading: notifier === null || notifier.loading
    readonly property bool failed: !loading && notifier.hasError

    Layout.fillWidth: true
    implicitHeight: loading ? 40 : failed ? errorCard.implicitHeight : holder.implicitHeight

    function retry() {
        ProviderReload.invalidate("audioDevices")
    }

    CircularProgress {
        anchors.centerIn: parent
        width: 22
        height: 22
        visible: section.loading
        color: Theme.colors.primary
    }
    ErrorCard {
        id: errorCard
        objectName: "audioDevicesError"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: section.failed
        compact: true
        title: "Couldn't list audio devices"
        message: "Check microphone permissions and try again."
        icon: "error-outline"
        retryEnabled: true
        onRetry: section.retry()
    }
    ColumnLayout {
        id: holder
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !section.loading && !section.failed
        spacing: 0
    }
}

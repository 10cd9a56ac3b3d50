import QtQuick
import Marlune

// Whether audio can be had at all: false once the device lists have come (or
// there is no audio engine) holding no device, as with no sound server.
Item {
    id: availability
    visible: false
    AudioDevicesRef { id: devicesRef }
    readonly property var devices: devicesRef.notifier !== null ? devicesRef.notifier.value : null
    readonly property bool unavailable: devicesRef.notifier !== null
        && !devicesRef.notifier.loading && !devicesRef.notifier.hasError
        && (!availability.devices
            || ((!availability.devices.inputDevices || availability.devices.inputDevices.length === 0)
                && (!availability.devices.outputDevices || availability.devices.outputDevices.length === 0)))
}

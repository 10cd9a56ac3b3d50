#pragma once

#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <QVariant>

namespace marlune {

namespace voice {
struct AudioDevices;
}

// The audio input and output devices as views read them ("audioDevices"):
// {inputDevices, outputDevices}, each a list of {id, name, isDefault}, from
// the audio engine (initialised first), or null without the audio library.
// Views invalidate it to list the devices again.
extern const state::Provider<state::AsyncNotifier<QVariant>> audioDevicesProvider;

QVariant audioDevicesValue(const voice::AudioDevices& devices);

}  // namespace marlune

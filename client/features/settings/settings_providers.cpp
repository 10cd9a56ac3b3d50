/*
 * Registers the section anchors and the audio devices for QML; reloading is a separate
 * registration, made only for the devices.
 */
#include "features/settings/settings_providers.h"

#include "core/state/provider_reload.h"
#include "core/state/qml_providers.h"
#include "features/settings/audio_devices.h"
#include "features/settings/state/section_anchors.h"

namespace marlune {

void exposeSettingsProvidersToQml() {
  state::exposeToQml(sectionAnchorsProvider);
  state::exposeToQml(audioDevicesProvider);
  exposeReload(audioDevicesProvider);
}

}  // namespace marlune

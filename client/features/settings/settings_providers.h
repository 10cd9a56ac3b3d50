#pragma once

namespace marlune {

// Makes the settings screens' providers readable from views: the section
// anchors and the audio devices (which views may also reload).
void exposeSettingsProvidersToQml();

}  // namespace marlune

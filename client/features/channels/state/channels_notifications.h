#pragma once

#include "features/channels/state/channels_state.h"

namespace marlune {

class NativeNotificationService;

// How the channels state's message notifications leave it: the switches of
// `notificationSettingsProvider`, the in-app toast whose tap goes to the
// router, and the desktop notification of each kind through `desktop`.
void bindMessageNotifications(ChannelsNotifier::Services& services,
                              state::ProviderContainer& container,
                              NativeNotificationService& desktop);

}  // namespace marlune

/*
 * Defines the provider that builds the audio preferences notifier from the current user and the
 * settings store, both read through `ref`.
 */
#include "features/voice/state/audio_prefs_provider.h"

#include "features/auth/state/auth_providers.h"

namespace marlune::voice {

const state::Provider<AudioPrefsNotifier> audioPrefsProvider(
    QStringLiteral("audioPrefs"), [](state::Ref& ref) {
      return std::make_unique<AudioPrefsNotifier>(ref.read(currentUserProvider),
                                                  ref.read(settingsStoreProvider));
    });

}  // namespace marlune::voice

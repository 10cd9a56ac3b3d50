# Voice: the providers that join the voice notifiers to sign-in.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/audio_prefs_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/audio_prefs_provider.h
)

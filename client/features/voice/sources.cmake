# Voice: the providers that join the voice notifiers to sign-in and the API client.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings/voice_settings_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/voice_settings_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/stored_user_volumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/stored_user_volumes.h
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_join.h
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/state/stream_popout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/stream_popout.h
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_view_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_view_rules.h
)

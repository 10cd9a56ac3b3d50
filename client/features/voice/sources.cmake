# Voice: the providers that join the voice notifiers to sign-in and the API client.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_join.h
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/voice_providers.h
)

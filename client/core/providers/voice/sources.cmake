# The voice notifiers that need nothing of the features: the signed-in user's
# voice settings, the roster and its signaling, the call view's state, the debug
# statistics and the connection quality.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_prefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_prefs.h
  ${CMAKE_CURRENT_LIST_DIR}/call_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_voice_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_voice_session.h
  ${CMAKE_CURRENT_LIST_DIR}/call_view.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_kicks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_kicks.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_debug.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_quality.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_quality.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_signaling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_signaling.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_notifier.h
  ${CMAKE_CURRENT_LIST_DIR}/voice_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_state.h
)

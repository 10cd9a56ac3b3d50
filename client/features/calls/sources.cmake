# Direct calls: the call state and its providers.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/call_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_history.h
  ${CMAKE_CURRENT_LIST_DIR}/state/call_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_join.h
  ${CMAKE_CURRENT_LIST_DIR}/state/call_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_notifier.h
  ${CMAKE_CURRENT_LIST_DIR}/state/call_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/state/incoming_call_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/incoming_call_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/call_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/screen_share_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/screen_share_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/call_view_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/call_view_rules.h
)

# The invites of a server, invite previews and joining by code.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/invite_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/invite_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/invite_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/invite_rules.h
)

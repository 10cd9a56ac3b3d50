# The public server directory: search, pages, join and leave.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/discovery_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/discovery_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/discovery_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/discovery_rules.h
)

# The server rails' and narrow panes' rules. Forum channels: posts, tags, filters, sort modes and their post streams; the
# forum screens' rules.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_state.h
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_view_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_view_rules.h
  ${CMAKE_CURRENT_LIST_DIR}/state/server_rail_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/server_rail_rules.h
)

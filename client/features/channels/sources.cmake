# Forum channels: posts, tags, filters, sort modes and their post streams.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/forum_state.h
)

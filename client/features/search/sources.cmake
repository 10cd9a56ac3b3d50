# Message search: the server's search for server channels, the local cache's
# for the rest and as the fallback.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/search_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/search_state.h
)

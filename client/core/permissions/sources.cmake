# The permission table and the computation of a user's permissions in a server.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.h
)

# Other users' profiles, fetched by id and kept for a while.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/state/user_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state/user_profile.h
)

# The scheduler providers use for their timers.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scheduler_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheduler_provider.h
)

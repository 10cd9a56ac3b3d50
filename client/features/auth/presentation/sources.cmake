# The sign-in pages' rules and texts.
target_sources(marlune_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auth_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_rules.h
)
